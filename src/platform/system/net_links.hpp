#pragma once

#include "support/result.hpp"
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/system/kernel_events.hpp"

// The machine's wired links and routes, as the kernel shows them under /sys/class/net and
// /proc/net/route, and its link and address changes over rtnetlink.
namespace merivane::platform::system {

// Whether a physical Ethernet link (ARP type 1, not wireless) is up with a carrier. A missing
// folder means no link; another failure to list it is an error.
Result<bool> ethernet_connected(const std::filesystem::path& net_root);
// Whether a default route exists over a link that is up (no host is probed).
bool default_route_available(const std::filesystem::path& route_table, const std::filesystem::path& net_root);

// The machine's link and route folders, /sys/class/net and /proc/net/route unless a test points
// them elsewhere. One per application, made by the install of the area that reads them;
// thread-safe.
class NetLinks {
public:
    Result<bool> ethernet_connected() const;
    bool default_route_available() const;
    // Stand-in: the folders read above; empty paths restore /sys/class/net and /proc/net/route.
    void set_roots(std::filesystem::path net_root, std::filesystem::path route_table);

private:
    mutable std::mutex mutex_;
    std::filesystem::path net_root_;
    std::filesystem::path route_table_;
};

// Calls `changed` on every link or address change the kernel reports, on the watch's reader
// thread until the watch is destroyed. Nothing when rtnetlink cannot be listened to.
std::unique_ptr<KernelEventWatch> watch_link_changes(std::function<void()> changed);

} // namespace merivane::platform::system
