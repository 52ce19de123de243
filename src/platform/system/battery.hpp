#pragma once

#include <cstdint>
#include "support/result.hpp"
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/messages/watcher_messages.hpp"
#include "platform/system/kernel_events.hpp"

// The machine's power supplies as the kernel lists them under /sys/class/power_supply.
namespace merivane::platform::system {

// One reading of the power status: either no battery, or the first battery's charge and whether
// mains power is present.
struct PowerStatus {
    bool has_battery = false;
    std::uint8_t percent = 255; // 0..100, 255 when the charge cannot be read
    bool ac_online = false;     // a "Mains" or "USB" supply is online
    bool operator==(const PowerStatus&) const = default;
};

// The failure of reading the supply list: an errno value and its text.
// Reads the supplies under `root` (folders with a "type" file). Batteries whose "present" file
// says 0 do not count; a root that does not exist means no battery. Supplies are taken in name
// order, so "the first battery" is stable.
Result<PowerStatus> read_power_status(const std::filesystem::path& root);

// The machine's supply folder, /sys/class/power_supply unless a test points it elsewhere. One per
// application, made by the install of the area that reads it; thread-safe.
class PowerSupplies {
public:
    Result<PowerStatus> read_status() const;
    // Stand-in: the folder read_status() reads; an empty path restores /sys/class/power_supply.
    void set_root(std::filesystem::path root);

private:
    mutable std::mutex mutex_;
    std::filesystem::path root_;
};

// Posts PowerBroadcast to `source` on every kernel uevent of the power_supply subsystem, from the
// watch's reader thread until the watch is destroyed (which `source` must outlive). Only messages
// sent by the kernel count. Nothing when the kernel's uevents cannot be received.
std::unique_ptr<KernelEventWatch> watch_power_supply_changes(messages::QueueMessageSource& source);

} // namespace merivane::platform::system
