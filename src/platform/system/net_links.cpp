/*
 * Answers whether a wired link or a default route is usable by reading the kernel's text files
 * afresh on each call, with nothing cached. The free functions take the paths and do the reading;
 * the NetLinks methods pick the configured or standard paths and pass them on. The mutex guards
 * those paths alone and is released before file access.
 */
#include "platform/system/net_links.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <fstream>
#include <optional>
#include <sstream>

namespace merivane::platform::system {

namespace {

namespace fs = std::filesystem;

// An attribute that cannot be opened gives none; one that opens but cannot be read gives an empty
// string. getline drops the trailing newline, so callers can compare with "up" or "1" directly.
std::optional<std::string> read_link_attribute(const fs::path& folder, const char* name) {
    std::ifstream in(folder / name);
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);
    return line;
}

bool link_up(const fs::path& net_root, const std::string& name) {
    auto state = read_link_attribute(net_root / name, "operstate");
    return state && *state == "up";
}

} // namespace

Result<bool> ethernet_connected(const fs::path& net_root) {
    std::error_code ec;
    fs::directory_iterator it(net_root, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return false;
        return std::unexpected(Error::coded(static_cast<std::int32_t>(ec.value()), ec.message()));
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(Error::coded(static_cast<std::int32_t>(ec.value()), ec.message()));
        const auto folder = it->path();
        // Physical links have a device; wireless ones a "wireless" or "phy80211" entry.
        if (!fs::exists(folder / "device", ec) || fs::exists(folder / "wireless", ec) || fs::exists(folder / "phy80211", ec))
            continue;
        // An absent attribute compares unequal to any text, so a link lacking one of these three
        // entries is passed over.
        if (read_link_attribute(folder, "type") != "1") continue;
        if (read_link_attribute(folder, "operstate") != "up") continue;
        if (read_link_attribute(folder, "carrier") != "1") continue;
        return true;
    }
    return false;
}

bool default_route_available(const fs::path& route_table, const fs::path& net_root) {
    std::ifstream in(route_table);
    std::string line;
    if (!in || !std::getline(in, line)) return false; // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway;
        unsigned flags = 0;
        // The gateway is read just to reach the flags, which the table writes in hexadecimal; a
        // line without these four fields is skipped. For "eth0 00000000 0101A8C0 0003" the flags
        // are 3, bit 0x1 is set, and the answer then rests on eth0's operstate.
        if (!(fields >> iface >> destination >> gateway >> std::hex >> flags)) continue;
        constexpr unsigned kRouteUp = 0x1;
        if (destination == "00000000" && (flags & kRouteUp) && link_up(net_root, iface)) return true;
    }
    return false;
}

Result<bool> NetLinks::ethernet_connected() const {
    fs::path net;
    {
        std::lock_guard lock(mutex_);
        net = net_root_.empty() ? fs::path("/sys/class/net") : net_root_;
    }
    // The namespace qualifier is needed: the plain name would find this member function instead of
    // the free one.
    return system::ethernet_connected(net);
}

bool NetLinks::default_route_available() const {
    fs::path routes, net;
    {
        std::lock_guard lock(mutex_);
        routes = route_table_.empty() ? fs::path("/proc/net/route") : route_table_;
        net = net_root_.empty() ? fs::path("/sys/class/net") : net_root_;
    }
    return system::default_route_available(routes, net);
}

// Both paths change under one lock, so default_route_available never pairs a new route table with
// an old link folder.
void NetLinks::set_roots(fs::path net_root, fs::path route_table) {
    std::lock_guard lock(mutex_);
    net_root_ = std::move(net_root);
    route_table_ = std::move(route_table);
}

// The datagram's content is dropped, so `changed` has to read the state again itself. It runs once
// per datagram, IPv4 route changes included, and a burst therefore calls it several times.
std::unique_ptr<KernelEventWatch> watch_link_changes(std::function<void()> changed) {
    return KernelEventWatch::open(NETLINK_ROUTE, SOCK_RAW,
                                  RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE, "link-changes",
                                  [changed = std::move(changed)](std::string_view) { changed(); });
}

} // namespace merivane::platform::system
