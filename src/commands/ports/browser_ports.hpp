#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Ports the browser area provides. Each call may come from any thread.
namespace merivane::commands::ports {

// The browser's part of the exit sequence.
struct BrowserExit {
    static constexpr std::string_view port_name = "BrowserExit";
    // Cancels the downloads, closes every browser and waits until all are gone or the deadline
    // passes; then takes the tabs and releases the request contexts. True when no browser was left open.
    std::function<bool(std::chrono::steady_clock::time_point deadline)> drain;
    // Browsers that have not finished closing.
    std::function<std::size_t()> live_browsers;
};

// Provided by the browser's services: its downloads.
struct BrowserServices {
    static constexpr std::string_view port_name = "BrowserServices";
    // Any download registered (the update waits).
    std::function<bool()> downloads_active;
    // A download of this context or profile registered or queued (its removal waits).
    std::function<bool(std::string_view context_id)> downloads_active_for_context;
    std::function<bool(std::string_view profile_id)> downloads_active_for_profile;
};

// Provided by the browser's tab store: whether an app's view was shown and has not presented a
// frame since (a capture of it would show a stale or empty surface).
struct ViewFrames {
    static constexpr std::string_view port_name = "ViewFrames";
    std::function<bool(const std::string& app_id)> awaits_first_frame;
};

} // namespace merivane::commands::ports
