#include "plugins/browser/shutdown/drain.hpp"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <mutex>

#include "plugins/browser/downloads/registry.hpp"
#include "plugins/browser/plugin.hpp"
#include "plugins/browser/popups/registry.hpp"

namespace merivane::browser::shutdown {

namespace {

struct CloseSignal {
    std::mutex mutex;
    std::condition_variable wake;
};
CloseSignal& browser_close_signal() {
    static CloseSignal signal;
    return signal;
}

} // namespace

void notify_browser_closed() {
    auto& signal = browser_close_signal();
    { std::lock_guard lock(signal.mutex); }
    signal.wake.notify_all();
}

DrainHost program_drain_host() {
    return DrainHost{
        .live_tab_browsers = [] {
            auto service = tab_service();
            return service ? service->live_browser_count() : std::size_t{0};
        },
        .close_all_tab_browsers = [] {
            if (auto service = tab_service()) service->close_all_tab_browsers();
        },
        .force_close_tab_windows = [] {
            if (auto service = tab_service()) service->close_all_tab_windows();
        },
        // Torn-down tabs leave the store as they finish closing.
        .prune_closed_tabs = [] {},
        .release_request_contexts = [] {
            if (auto service = tab_service())
                service->ui().run_on_cef_ui([service] { service->release_request_contexts_for_exit(); });
        },
    };
}

std::size_t open_browser_count(const DrainHost& host) {
    const std::size_t tabs = host.live_tab_browsers ? host.live_tab_browsers() : 0;
    return tabs + popups::popup_count() + downloads::hidden_download_browser_count();
}

std::size_t wait_for_browsers_closed(const DrainHost& host, Clock::time_point deadline) {
    auto& signal = browser_close_signal();
    std::unique_lock lock(signal.mutex);
    for (;;) {
        const auto open = open_browser_count(host);
        if (open == 0) return 0;
        const auto now = Clock::now();
        if (now >= deadline) return open;
        signal.wake.wait_for(lock, std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(250)));
    }
}

bool drain_for_app_exit(const DrainHost& host, Clock::time_point deadline) {
    if (const auto n = downloads::cancel_all_downloads(); n > 0)
        spdlog::info("cancel_all_for_exit: cancelled {} download(s)", n);
    downloads::close_all_download_browsers();
    popups::close_all_popups();
    if (const auto count = open_browser_count(host); count > 0) {
        spdlog::info("drain_for_app_exit: closing {} browser(s)", count);
        if (host.close_all_tab_browsers) host.close_all_tab_browsers();
        const auto now = Clock::now();
        const auto half = now < deadline ? now + (deadline - now) / 2 : now;
        if (const auto left = wait_for_browsers_closed(host, half); left == 0) {
            spdlog::info("drain_for_app_exit: all browsers closed");
        } else {
            spdlog::warn("drain_for_app_exit: {} browser(s) did not close in time; force-closing windows", left);
            if (host.force_close_tab_windows) host.force_close_tab_windows();
            if (const auto still = wait_for_browsers_closed(host, deadline); still > 0)
                spdlog::error("drain_for_app_exit: {} browser(s) still alive at the exit deadline", still);
        }
    }
    if (host.prune_closed_tabs) host.prune_closed_tabs();
    if (const auto open = open_browser_count(host); open > 0) {
        spdlog::error("drain_for_app_exit: {} browser(s) alive — keeping request contexts", open);
        return false;
    }
    if (host.release_request_contexts) host.release_request_contexts();
    return true;
}

} // namespace merivane::browser::shutdown
