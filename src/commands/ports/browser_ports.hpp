#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "types/browser/browser_events.hpp"
#include "commands/ports/port_members.hpp"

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
MERIVANE_PORT_MEMBERS(BrowserExit, drain, live_browsers)

// Provided by the browser's services: its downloads.
struct BrowserServices {
    static constexpr std::string_view port_name = "BrowserServices";
    // Any download registered (the update waits).
    std::function<bool()> downloads_active;
    // A download of this context or profile registered or queued (its removal waits).
    std::function<bool(std::string_view context_id)> downloads_active_for_context;
    std::function<bool(std::string_view profile_id)> downloads_active_for_profile;
};
MERIVANE_PORT_MEMBERS(BrowserServices, downloads_active, downloads_active_for_context, downloads_active_for_profile)

// Provided by the browser's tab store: whether an app's view was shown and has not presented a
// frame since (a capture of it would show a stale or empty surface).
struct ViewFrames {
    static constexpr std::string_view port_name = "ViewFrames";
    std::function<bool(const std::string& app_id)> awaits_first_frame;
};
MERIVANE_PORT_MEMBERS(ViewFrames, awaits_first_frame)

// Provided by the browser: closing the tabs of a context or a profile. Blocking (each waits up to
// 5 s for its tabs to go); not on the main thread (the browser's closing checks it). Without an
// engine there is nothing to close.
struct BrowserContextTabs {
    static constexpr std::string_view port_name = "BrowserContextTabs";
    std::function<std::vector<types::events::CloseBrowserTabResult>(const std::string& context_id)> close_context_tabs;
    // Closes the context's tabs of other profiles; the context's page is told which.
    std::function<std::vector<types::events::CloseBrowserTabResult>(const std::string& context_id,
                                                                    const std::string& profile_id)>
        switch_context_profile;
    // After the profile's row is gone: its tabs close and its engine data goes; failures are logged.
    std::function<void(const std::string& profile_id)> remove_profile_tabs_and_data;
};
MERIVANE_PORT_MEMBERS(BrowserContextTabs, close_context_tabs, switch_context_profile, remove_profile_tabs_and_data)

} // namespace merivane::commands::ports
