/*
 * Reads battery charge and mains state from sysfs-style supply folders, and watches kernel uevents
 * for changes to them. read_power_status() does the scan, and PowerSupplies chooses the folder it
 * scans. The watch carries no readings: it posts a message that something changed, and the status
 * has to be read separately.
 */
#include "platform/system/battery.hpp"

#include <linux/netlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

namespace merivane::platform::system {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSystemPowerSupplyRoot = "/sys/class/power_supply";

// The first line of a sysfs attribute, without its line break; nothing when unreadable.
std::optional<std::string> read_supply_attribute(const fs::path& folder, const char* name) {
    std::ifstream in(folder / name);
    if (!in) return std::nullopt;
    std::string line;
    // A file that opens but holds no line gives an empty string, which callers can tell from the
    // nullopt of one that cannot be opened.
    if (!std::getline(in, line)) return std::string();
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// The whole line must be a number from 0 to 100: "87" gives 87, while "87%", an empty line and
// "101" give 255, the value for an unreadable charge.
std::uint8_t battery_capacity(const fs::path& folder) {
    auto text = read_supply_attribute(folder, "capacity");
    if (!text) return 255;
    int value = -1;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc{} || end != text->data() + text->size() || value < 0 || value > 100) return 255;
    return static_cast<std::uint8_t>(value);
}

} // namespace

Result<PowerStatus> read_power_status(const fs::path& root) {
    std::error_code ec;
    std::vector<fs::path> supplies;
    fs::directory_iterator it(root, ec);
    if (ec) {
        // A missing folder is a normal answer with no battery, while other errors on opening it,
        // such as denied access, are returned with their errno value.
        if (ec == std::errc::no_such_file_or_directory) return PowerStatus{};
        return std::unexpected(Error::coded(static_cast<std::int32_t>(ec.value()), ec.message()));
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(Error::coded(static_cast<std::int32_t>(ec.value()), ec.message()));
        supplies.push_back(it->path());
    }
    // Directory iteration has no defined order; sorting makes BAT0 come before BAT1 on every
    // reading.
    std::sort(supplies.begin(), supplies.end());

    PowerStatus status;
    for (const auto& folder : supplies) {
        auto type = read_supply_attribute(folder, "type");
        if (!type) continue;
        if (*type == "Battery") {
            if (status.has_battery) continue;
            // Skipped before has_battery is set, so a later battery can take its place: with BAT0
            // absent and BAT1 at 64, the result is 64 percent. A missing "present" file counts as
            // present.
            if (auto present = read_supply_attribute(folder, "present"); present && *present == "0") continue;
            status.has_battery = true;
            status.percent = battery_capacity(folder);
        } else if (*type == "Mains" || *type == "USB") {
            // One online supply is enough, and a later offline one does not clear the flag.
            if (auto online = read_supply_attribute(folder, "online"); online && *online == "1") status.ac_online = true;
        }
    }
    if (!status.has_battery) status.percent = 255;
    return status;
}

Result<PowerStatus> PowerSupplies::read_status() const {
    fs::path root;
    {
        // The path is copied so that the file reads below run without the lock and set_root() need
        // not wait for them.
        std::lock_guard lock(mutex_);
        root = root_;
    }
    return read_power_status(root.empty() ? fs::path(kSystemPowerSupplyRoot) : root);
}

void PowerSupplies::set_root(fs::path root) {
    std::lock_guard lock(mutex_);
    root_ = std::move(root);
}

std::unique_ptr<KernelEventWatch> watch_power_supply_changes(messages::QueueMessageSource& source) {
    // The callback holds `source` by reference and runs on the watch's reader thread, so the watch
    // has to be destroyed first.
    return KernelEventWatch::open(
        NETLINK_KOBJECT_UEVENT, SOCK_DGRAM, 1 /* the kernel's uevent group */, "power-uevents",
        [&source](std::string_view message) {
            // NUL-separated "KEY=value" fields after the "action@devpath" header.
            constexpr std::string_view subsystem = "SUBSYSTEM=power_supply";
            // Each pass takes the field from `at` to the next NUL, or to the end of the message
            // when the last field has none. Whole fields are compared, so a longer subsystem name
            // that starts the same does not match. The header is compared like the rest and simply
            // fails.
            for (std::size_t at = 0; at < message.size();) {
                auto end = message.find('\0', at);
                if (end == std::string_view::npos) end = message.size();
                if (message.substr(at, end - at) == subsystem) {
                    source.post({.kind = messages::WatcherMessageKind::PowerBroadcast});
                    // Returning at the first match keeps it to one post per uevent.
                    return;
                }
                at = end + 1;
            }
        });
}

} // namespace merivane::platform::system
