#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/system/kernel_events.hpp"

// The machine's wired links and routes, as the kernel shows them under /sys/class/net and
// /proc/net/route, and its link and address changes over rtnetlink.
namespace merivane::platform::system {

struct NetLinkError {
    std::int32_t code = 0;
    std::string message;
};

// Whether a physical Ethernet link (ARP type 1, not wireless) is up with a carrier. A missing
// folder means no link; another failure to list it is an error.
std::expected<bool, NetLinkError> ethernet_connected(const std::filesystem::path& net_root);
// Whether a default route exists over a link that is up (no host is probed).
bool default_route_available(const std::filesystem::path& route_table, const std::filesystem::path& net_root);

// The same over the machine's folders (or those a test set).
std::expected<bool, NetLinkError> ethernet_connected();
bool default_route_available();

// Calls `changed` on every link or address change the kernel reports, on the watch's reader
// thread until the watch is destroyed. Nothing when rtnetlink cannot be listened to.
std::unique_ptr<KernelEventWatch> watch_link_changes(std::function<void()> changed);

namespace stand_in {
// The folders read above; empty paths restore /sys/class/net and /proc/net/route.
void set_net_roots(std::filesystem::path net_root, std::filesystem::path route_table);
} // namespace stand_in

} // namespace merivane::platform::system
