#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "plugins/browser/tab_fixture.hpp"
#include "testing/log_capture.hpp"

// The exit drain counts and awaits every browser of the process: tabs, popups and the hidden
// download browsers.
namespace merivane::browser::testing {
namespace {

using std::chrono::steady_clock;

class ExitDrain : public TabFixture {
protected:
    // A hidden download browser of a context that is still being made or closing.
    void hold_download_browser(bool held) {
        service->environment().downloads->with_hidden_downloads([&](auto& entries) {
            if (held) entries[{"ctx", "default"}].spawning = true;
            else entries.erase({"ctx", "default"});
        });
    }
};

TEST_F(ExitDrain, AHiddenDownloadBrowserIsCountedAndAwaited) {
    create_built("t1");
    hold_download_browser(true);
    EXPECT_EQ(service->live_browser_count(), 1u);
    EXPECT_EQ(service->open_browser_count(), 2u);
    merivane::testing::LogCapture logs;
    std::atomic<int> drained{-1};
    std::thread exit_thread([&] { drained = service->drain_for_exit(steady_clock::now() + std::chrono::seconds(30)); });
    // The tab closes as the engine reports on this thread; the download browser keeps the drain
    // waiting until it is gone too.
    const auto until = steady_clock::now() + std::chrono::seconds(30);
    while (service->live_browser_count() > 0 && steady_clock::now() < until) {
        pump();
        std::this_thread::yield();
    }
    EXPECT_EQ(drained.load(), -1) << "the drain still waits for the download browser";
    hold_download_browser(false);
    service->notify_browser_gone();
    while (drained.load() < 0 && steady_clock::now() < until) {
        pump();
        std::this_thread::yield();
    }
    exit_thread.join();
    EXPECT_EQ(drained.load(), 1);
    EXPECT_TRUE(logs.contains("drain_for_app_exit: closing 2 browser(s)"));
    EXPECT_TRUE(logs.contains("drain_for_app_exit: all browsers closed"));
}

TEST_F(ExitDrain, ADownloadBrowserThatNeverGoesKeepsTheRequestContexts) {
    hold_download_browser(true);
    merivane::testing::LogCapture logs;
    bool drained = true;
    std::thread([&] { drained = service->drain_for_exit(steady_clock::now()); }).join();
    EXPECT_FALSE(drained);
    EXPECT_TRUE(logs.contains("drain_for_app_exit: 1 browser(s) alive \u2014 keeping request contexts"));
    hold_download_browser(false);
}

} // namespace
} // namespace merivane::browser::testing
