#include "plugins/browser/url_policy.hpp"

#include <fmt/format.h>

#include "support/url/url.hpp"

namespace merivane::browser {

namespace {

bool url_policy_loopback(const std::string& host) {
    return host == "localhost" || host.starts_with("127.") || host == "[::1]" || host == "[::ffff:7f00:1]";
}

std::uint16_t url_policy_port(const url::Url& u) { return u.port.value_or(url::default_port(u.scheme).value_or(0)); }

} // namespace

Result<> check_tab_address(std::string_view address, const std::vector<std::string>& own_origins) {
    auto parsed = url::parse(address);
    if (!parsed) return fail(fmt::format("address is not an absolute URL ({})", parsed.error().message()));
    const auto& scheme = parsed->scheme;
    if (scheme == "about") {
        if (parsed->serialize() == "about:blank") return {};
        return fail("scheme 'about' is refused except about:blank");
    }
    if (scheme == "chrome-extension") return {};
    if (scheme != "http" && scheme != "https") return fail(fmt::format("scheme '{}' is refused", scheme));
    const auto origin = parsed->origin();
    for (const auto& own : own_origins) {
        auto own_parsed = url::parse(own);
        if (!own_parsed) continue;
        const bool same = own_parsed->origin() == origin ||
                          (url_policy_loopback(own_parsed->host.value_or("")) &&
                           url_policy_loopback(parsed->host.value_or("")) && url_policy_port(*own_parsed) == url_policy_port(*parsed));
        if (same)
            return fail(fmt::format("scheme '{}' address {} is the program's own page server", scheme, origin));
    }
    return {};
}

} // namespace merivane::browser
