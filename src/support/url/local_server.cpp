/*
 * Decides whether an address leads to a server on this machine by comparing parsed URLs, not text.
 * reaches_any_server parses the address once, then hands it to reaches_server with the parsable
 * servers in turn until one matches. That test compares origins first and falls back to
 * is_local_host on both hosts plus equal ports. It relies on the parser's serialised hosts: names
 * are compared in lower case and IPv4 addresses are read as four decimal parts.
 */
#include "support/url/local_server.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>

namespace merivane::url {

namespace {

bool local_ipv4(const unsigned char (&a)[4]) { return a[0] == 127 || a[0] == 0; }

// 0 stands for a scheme with no default port, so two such addresses without a port compare equal.
std::uint16_t port_of(const Url& u) { return u.port.value_or(default_port(u.scheme).value_or(0)); }

} // namespace

bool is_local_host(std::string_view host) {
    if (host.empty()) return false;
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        const std::string inner(host.substr(1, host.size() - 2));
        unsigned char a[16];
        if (::inet_pton(AF_INET6, inner.c_str(), a) != 1) return false;
        static constexpr unsigned char kZero[16] = {};
        if (std::memcmp(a, kZero, 15) == 0 && (a[15] == 0 || a[15] == 1)) return true; // :: and ::1
        // ::ffff:a.b.c.d
        if (std::memcmp(a, kZero, 10) == 0 && a[10] == 0xff && a[11] == 0xff) {
            const unsigned char v4[4] = {a[12], a[13], a[14], a[15]};
            return local_ipv4(v4);
        }
        return false;
    }
    const std::string text(host);
    unsigned char v4[4];
    if (::inet_pton(AF_INET, text.c_str(), v4) == 1) return local_ipv4(v4);
    std::string_view name = host;
    if (name.ends_with('.')) name.remove_suffix(1);
    static constexpr std::array<std::string_view, 6> kNames = {"localhost",      "localhost.localdomain",
                                                               "localhost6",     "localhost6.localdomain6",
                                                               "ip6-localhost",  "ip6-loopback"};
    for (const auto n : kNames)
        if (name == n) return true;
    // The leading dot matters: "app.localhost" matches, "notlocalhost" does not.
    return name.ends_with(".localhost");
}

bool reaches_server(const Url& address, const Url& server) {
    // Opaque origins serialise as "null", so without this guard two unrelated file URLs would
    // match.
    if (const auto origin = server.origin(); origin != "null" && address.origin() == origin) return true;
    return address.host && server.host && is_local_host(*address.host) && is_local_host(*server.host) &&
           port_of(address) == port_of(server);
}

bool reaches_any_server(std::string_view address, const std::vector<std::string>& servers) {
    const auto parsed = parse(address);
    if (!parsed) return false;
    for (const auto& server : servers) {
        const auto own = parse(server);
        if (own && reaches_server(*parsed, *own)) return true;
    }
    return false;
}

} // namespace merivane::url
