/*
 * Splits a crash-report destination into its parts and builds from them the URL and authentication
 * header used for delivery. Dsn::parse works from left to right (scheme, key with optional secret,
 * host with optional port, project id) and fails at the first part that does not fit. The later
 * methods insert the parts unescaped, relying on the character checks made during parsing.
 */
#include "monitoring/dsn.hpp"

#include <charconv>

#include <fmt/format.h>

namespace merivane::monitoring {

namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Characters that would change what a URL or the header means.
bool plain(std::string_view s) { return s.find_first_of("/?#@: \t\r\n,\"") == std::string_view::npos; }

} // namespace

Result<Dsn> Dsn::parse(std::string_view text) {
    Dsn dsn;
    auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return fail("DSN has no scheme");
    dsn.scheme_ = std::string(text.substr(0, scheme_end));
    if (dsn.scheme_ != "http" && dsn.scheme_ != "https") return fail(fmt::format("DSN scheme {} is not supported", dsn.scheme_));
    auto rest = text.substr(scheme_end + 3);

    // The first '@' ends the key part. A second one would land in the host, where plain() refuses
    // it.
    auto at = rest.find('@');
    if (at == std::string_view::npos) return fail("DSN has no public key");
    auto user = rest.substr(0, at);
    rest = rest.substr(at + 1);
    // Splits at the first colon: "k:a:b" gives the key "k" and the secret "a:b", which fails
    // because plain() allows no colon.
    if (auto colon = user.find(':'); colon != std::string_view::npos) {
        dsn.secret_ = std::string(user.substr(colon + 1));
        user = user.substr(0, colon);
        if (dsn.secret_->empty() || !plain(*dsn.secret_)) return fail("DSN secret is malformed");
    }
    if (user.empty() || !plain(user)) return fail("DSN public key is missing or malformed");
    dsn.public_key_ = std::string(user);

    // The project id follows the last slash while the authority ends at the first. For "host/a/5"
    // they are "host" and "5", and the differing slash positions make the check at the end fail.
    auto slash = rest.rfind('/');
    if (slash == std::string_view::npos) return fail("DSN has no project id");
    auto authority = rest.substr(0, rest.find('/'));
    auto project = rest.substr(slash + 1);
    if (!all_digits(project)) return fail("DSN project id is not numeric");
    dsn.project_id_ = std::string(project);

    if (auto colon = authority.rfind(':'); colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
        auto port_text = authority.substr(colon + 1);
        std::uint16_t port = 0;
        auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        // An empty port and one above 65535 set ec, trailing characters as in "80x" leave ptr
        // short of the end, and 0 is refused separately.
        if (ec != std::errc{} || ptr != port_text.data() + port_text.size() || port == 0) return fail("DSN port is malformed");
        dsn.port_ = port;
        authority = authority.substr(0, colon);
    }
    // Checked after the port is cut off, since plain() would refuse its colon.
    if (authority.empty() || !plain(authority)) return fail("DSN host is missing or malformed");
    dsn.host_ = std::string(authority);
    // A path before the project id is not supported: the envelope endpoint would not be under it.
    if (rest.find('/') != slash) return fail("DSN has a path before the project id");
    return dsn;
}

std::string Dsn::envelope_url() const {
    std::uint16_t default_port = scheme_ == "https" ? 443 : 80;
    // Port 443 with https is left out, while 443 with http gives ":443".
    std::string port = port_ && *port_ != default_port ? fmt::format(":{}", *port_) : std::string();
    return fmt::format("{}://{}{}/api/{}/envelope/", scheme_, host_, port, project_id_);
}

std::string Dsn::auth_header(std::string_view client_agent, double unix_seconds) const {
    std::string header = fmt::format("Sentry sentry_key={}, sentry_version=7, sentry_timestamp={:.3f}, sentry_client={}",
                                     public_key_, unix_seconds, client_agent);
    if (secret_) header += ", sentry_secret=" + *secret_;
    return header;
}

std::string builtin_dsn() {
    return fmt::format("https://{}@{}/{}", MERIVANE_SENTRY_PUBLIC_KEY, MERIVANE_SENTRY_HOST, MERIVANE_SENTRY_PROJECT_ID);
}

} // namespace merivane::monitoring
