#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace merivane::commands::ports {

// Provided by the browser's services: its downloads and its exit drain.
struct BrowserServices {
    static constexpr std::string_view port_name = "BrowserServices";
    // Any download registered (the update waits).
    std::function<bool()> downloads_active;
    // A download of this context or profile registered or queued (its removal waits).
    std::function<bool(std::string_view context_id)> downloads_active_for_context;
    std::function<bool(std::string_view profile_id)> downloads_active_for_profile;
    // The exit: downloads cancelled, every browser closed within the deadline; true when none is left.
    std::function<bool(std::chrono::steady_clock::time_point deadline)> drain_for_exit;
};

} // namespace merivane::commands::ports
