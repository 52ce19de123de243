#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

// The exit drain of the browser: every download cancelled, every browser of the process (tabs,
// popups, hidden download browsers) closed and waited for within the exit deadline. Runs on the
// exit thread; it only posts to the UI thread and waits, never blocking that thread.
namespace merivane::browser::shutdown {

using Clock = std::chrono::steady_clock;

// The tab store's side of the drain. The program's form is the running tab service; without
// one no tab browser is open.
struct DrainHost {
    std::function<std::size_t()> live_tab_browsers;
    std::function<void()> close_all_tab_browsers;
    std::function<void()> force_close_tab_windows;
    std::function<void()> prune_closed_tabs;
    std::function<void()> release_request_contexts;
};
DrainHost program_drain_host();

// Called whenever a tab browser, a popup or a hidden download browser finished closing.
void notify_browser_closed();

// Tab browsers still open plus popups plus hidden download browsers.
std::size_t open_browser_count(const DrainHost& host);
// Waits until no browser is open or the deadline passed, waking at least every 250 ms; answers
// how many are still open.
std::size_t wait_for_browsers_closed(const DrainHost& host, Clock::time_point deadline);
// True when no browser is left open at the end.
bool drain_for_app_exit(const DrainHost& host, Clock::time_point deadline);

} // namespace merivane::browser::shutdown
