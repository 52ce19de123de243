/*
 * Runs an OpenID Connect provider as a child Node process and plays the browser's part against it.
 * start() spawns the child, waits for its log to announce a port and builds the issuer from that
 * port. The destructor stops the child and removes the log, and browser_authorize() follows
 * redirects from an authorize URL until one leaves the issuer.
 */
#include "peers/real_provider.hpp"

#include <csignal>
#include <memory>

#include <unistd.h>

#include <fmt/format.h>

#include "peers/test_tls.hpp"
#include "support/env.hpp"
#include "support/http/http.hpp"
#include "support/process.hpp"
#include "testing/poll.hpp"

namespace merivane::auth::testing {

namespace fs = std::filesystem;

Result<std::unique_ptr<RealProvider>> RealProvider::start(const std::string& subject) {
    const fs::path dir = MERIVANE_OIDC_PROVIDER_DIR;
    fs::path node;
    // There is no break, so when both paths exist the later one, /usr/local/bin/node, is used.
    for (const char* candidate : {"/usr/bin/node", "/usr/local/bin/node"})
        if (fs::exists(candidate)) node = candidate;
    if (node.empty()) return fail("node is not installed");
    if (!fs::exists(dir / "node_modules" / "oidc-provider")) return fail("oidc-provider is not installed (run scripts/setup)");
    const auto& cert = test_certificate();
    // The object exists before the spawn so that an early return below runs the destructor, which
    // stops a started child and removes the log.
    std::unique_ptr<RealProvider> provider(new RealProvider());
    provider->log_ = fs::temp_directory_path() / fmt::format("merivane-oidc-provider-{}.log", ::getpid());
    fs::remove(provider->log_);
    process::Launch launch;
    launch.program = node;
    launch.args = {(dir / "provider.mjs").string(), cert.cert_pem.string(), cert.key_pem.string(), subject};
    launch.env = {"PATH=/usr/bin:/bin", "NODE_PATH=" + (dir / "node_modules").string()};
    if (auto home = env::get("HOME")) launch.env.push_back("HOME=" + *home);
    launch.output = provider->log_;
    launch.parent_death_signal = SIGTERM;
    provider->pid_ = TRY(process::spawn(launch));
    std::string line;
    // The poll also ends when the child dies, so a crash at startup is reported at once with the
    // log's tail and not after 20 seconds.
    bool up = merivane::testing::poll_until(
        [&] {
            line = process::file_tail(provider->log_);
            return line.find("listening ") != std::string::npos || !process::alive(provider->pid_);
        },
        std::chrono::seconds(20));
    auto at = line.find("listening ");
    if (!up || at == std::string::npos) return fail("oidc-provider did not start: " + line);
    provider->issuer_ = "https://127.0.0.1:" + std::to_string(std::stoi(line.substr(at + 10)));
    return provider;
}

RealProvider::~RealProvider() {
    // After a failed spawn pid_ is still -1, and kill(-1) would signal every process this user may
    // signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        process::wait_exit(pid_, std::chrono::seconds(5));
    }
    fs::remove(log_);
}

Result<std::string> browser_authorize(const std::string& authorize_url, const std::string& issuer) {
    std::map<std::string, std::string> cookies;
    std::string url = authorize_url;
    for (int hop = 0; hop < 12; ++hop) {
        // The check comes before the request, so the client's callback address is returned
        // unvisited and the caller decides when to open it.
        if (!url.starts_with(issuer)) return url;
        http::Request request;
        request.url = url;
        request.timeout = std::chrono::seconds(10);
        std::string cookie;
        for (auto& [k, v] : cookies) cookie += (cookie.empty() ? "" : "; ") + k + "=" + v;
        if (!cookie.empty()) request.headers.emplace_back("Cookie", cookie);
        auto response = http::send(request);
        if (!response) return fail(Error::wrap("browser request failed", response.error().error));
        for (auto& [name, value] : response->headers) {
            if (name != "set-cookie") continue;
            // Attributes are cut off: "sid=abc; path=/" is kept as sid with the value abc. A later
            // cookie of the same name replaces the earlier one.
            auto pair = value.substr(0, value.find(';'));
            auto eq = pair.find('=');
            if (eq != std::string::npos) cookies[pair.substr(0, eq)] = pair.substr(eq + 1);
        }
        auto location = response->header("location");
        if (response->status < 300 || response->status > 399 || !location)
            return fail(fmt::format("provider answered {} without redirect: {}", response->status, response->body.substr(0, 300)));
        // A location such as "/interaction/1" is relative to the host, so the issuer is put in
        // front.
        url = location->starts_with("/") ? issuer + *location : *location;
    }
    return fail("too many redirects");
}

} // namespace merivane::auth::testing
