/*
 * Runs the exit drain against a fake host whose callbacks read and change one atomic tab count.
 * Closing either sets the count to zero on a second thread, which then wakes the waiter, or leaves
 * it alone so that the deadline path runs. Counters show which host steps the drain took, and a
 * log capture opened before the call checks its messages. Popups and hidden downloads are
 * registered outside the fixture, so what a test leaves there would count as open in the next one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plugins/browser/downloads/registry.hpp"
#include "plugins/browser/popups/registry.hpp"
#include "plugins/browser/shutdown/drain.hpp"
#include "testing/log_capture.hpp"

namespace merivane::browser::shutdown {
namespace {

using namespace std::chrono_literals;

// Tab browsers as the drain sees them: a count that closing brings down when `closes` says so.
class DrainFixture : public ::testing::Test {
protected:
    void SetUp() override {
        host = DrainHost{
            .live_tab_browsers = [this] { return open_tabs.load(); },
            .close_all_tab_browsers = [this] {
                ++close_calls;
                // The count drops before the notification, so a waiter woken by it reads zero. The
                // other order could wake it while tabs still count as open.
                if (tabs_close) closer = std::jthread([this] {
                    open_tabs = 0;
                    notify_browser_closed();
                });
            },
            .force_close_tab_windows = [this] {
                ++force_calls;
                // No notification follows here, so the drain has to read the count again by itself
                // after forcing.
                if (windows_close) open_tabs = 0;
            },
            .prune_closed_tabs = [this] { ++prunes; },
            .release_request_contexts = [this] { ++releases; },
        };
    }
    void TearDown() override {
        // Assigning an empty jthread joins the closer, so it can't notify after the test has
        // ended.
        closer = {};
        downloads::with_hidden_downloads([](auto& e) { e.clear(); });
    }
    DrainHost host;
    std::atomic<std::size_t> open_tabs{0};
    bool tabs_close = true, windows_close = false;
    int close_calls = 0, force_calls = 0, prunes = 0, releases = 0;
    std::jthread closer;
};

TEST_F(DrainFixture, NothingOpenReleasesTheContextsWithoutWaiting) {
    merivane::testing::LogCapture log;
    const auto start = Clock::now();
    EXPECT_TRUE(drain_for_app_exit(host, Clock::now() + 10s));
    // The deadline is ten seconds off, so finishing within one shows that it wasn't waited out.
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(close_calls, 0);
    EXPECT_EQ(releases, 1);
    EXPECT_FALSE(log.contains("cancel_all_for_exit"));
}

TEST_F(DrainFixture, ClosingTabsAreWaitedFor) {
    open_tabs = 3;
    merivane::testing::LogCapture log;
    EXPECT_TRUE(drain_for_app_exit(host, Clock::now() + 10s));
    EXPECT_TRUE(log.contains("drain_for_app_exit: closing 3 browser(s)"));
    EXPECT_TRUE(log.contains("drain_for_app_exit: all browsers closed"));
    EXPECT_EQ(force_calls, 0);
    EXPECT_EQ(releases, 1);
}

TEST_F(DrainFixture, BrowsersThatStayAreForcedThenKeepTheContexts) {
    open_tabs = 2;
    tabs_close = false;
    merivane::testing::LogCapture log;
    EXPECT_FALSE(drain_for_app_exit(host, Clock::now() + 300ms));
    EXPECT_TRUE(log.contains("drain_for_app_exit: 2 browser(s) did not close in time; force-closing windows"));
    EXPECT_TRUE(log.contains("drain_for_app_exit: 2 browser(s) still alive at the exit deadline"));
    EXPECT_TRUE(log.contains("drain_for_app_exit: 2 browser(s) alive — keeping request contexts"));
    EXPECT_EQ(force_calls, 1);
    // With browsers still alive the contexts must stay, so no release may be counted.
    EXPECT_EQ(releases, 0);
}

TEST_F(DrainFixture, ForcedWindowsCountAsClosed) {
    open_tabs = 1;
    tabs_close = false;
    windows_close = true;
    EXPECT_TRUE(drain_for_app_exit(host, Clock::now() + 400ms));
    EXPECT_EQ(releases, 1);
}

TEST_F(DrainFixture, APassedDeadlineAnswersAtOnceWithTheCount) {
    open_tabs = 1;
    tabs_close = false;
    const auto start = Clock::now();
    // The answer is the number still open, here 1, not a plain failure.
    EXPECT_EQ(wait_for_browsers_closed(host, Clock::now() - 1s), 1u);
    EXPECT_FALSE(drain_for_app_exit(host, Clock::now() - 1s));
    EXPECT_LT(Clock::now() - start, 1s);
}

TEST_F(DrainFixture, PopupsAndHiddenDownloadBrowsersCount) {
    popups::register_popup("p-1", [] { popups::unregister_popup("p-1"); });
    downloads::with_hidden_downloads([](auto& e) { e[{"ctx", "profile"}] = {}; });
    // No tab is open: one popup and one hidden download browser make 2.
    EXPECT_EQ(open_browser_count(host), 2u);
    // Popups close when asked; the hidden browser stays and keeps the contexts.
    EXPECT_FALSE(drain_for_app_exit(host, Clock::now() + 200ms));
    EXPECT_EQ(popups::popup_count(), 0u);
    downloads::with_hidden_downloads([](auto& e) { e.clear(); });
    EXPECT_EQ(wait_for_browsers_closed(host, Clock::now() + 1s), 0u);
}

} // namespace
} // namespace merivane::browser::shutdown
