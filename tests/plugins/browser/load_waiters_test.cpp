#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "off_thread.hpp"
#include "plugins/browser/tab_fixture.hpp"
#include "testing/off_thread.hpp"
#include "testing/poll.hpp"

namespace merivane::browser::testing {
namespace {

using namespace std::chrono_literals;

TEST(LoadWaiters, OnlyTheFirstRealLoadWakesTheWaiterOnce) {
    LoadWaiters waiters;
    auto receiver = waiters.register_waiter("a1");
    waiters.notify_main_frame_load("a1", LoadOutcome::Finished, "about:blank");
    waiters.notify_main_frame_load("a1", LoadOutcome::Finished, "");
    EXPECT_FALSE(receiver.wait_for(0ms)) << "blank documents leave the waiter waiting";
    waiters.notify_main_frame_load("other", LoadOutcome::Finished, "https://a.example/");
    waiters.notify_main_frame_load("a1", LoadOutcome::Failed, "https://a.example/");
    EXPECT_EQ(receiver.wait_for(0ms), LoadOutcome::Failed);
    waiters.notify_main_frame_load("a1", LoadOutcome::Finished, "https://a.example/");
    EXPECT_EQ(receiver.wait_for(0ms), LoadOutcome::Failed) << "served once";
}

TEST(LoadWaiters, LoadsAreToldOnTheMainThreadAndWaitedForOnAnyOther) {
    LoadWaiters waiters;
    waiters.notify_main_frame_load("none", LoadOutcome::Finished, "https://a.example/"); // the main thread's first call
    std::optional<LoadOutcome> heard;
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        heard = waiters.register_waiter("a1").wait_for(30s);
        woke = true;
    });
    EXPECT_EQ(merivane::testing::panic_on_other_thread(
                  [&] { waiters.notify_main_frame_load("a1", LoadOutcome::Finished, "https://a.example/"); }),
              merivane::testing::off_thread_message("LoadWaiters::notify_main_frame_load"));
    // The main thread may look, but a wait there could never be told.
    auto here = waiters.register_waiter("b1");
    EXPECT_EQ(merivane::testing::panic_here([&] { (void)here.wait_for(0ms); }), "");
    EXPECT_EQ(merivane::testing::panic_here([&] { (void)here.wait_for(30s); }),
              merivane::testing::on_owner_message("LoadReceiver::wait_for"));
    ASSERT_TRUE(merivane::testing::poll_until(
        [&] {
            waiters.notify_main_frame_load("a1", LoadOutcome::Finished, "https://a.example/");
            return woke.load();
        },
        30s));
    waiter.join();
    EXPECT_EQ(heard, LoadOutcome::Finished);
}

TEST(LoadWaiters, CancelledOrReplacedWaitersSeeAClosedChannelAtOnce) {
    LoadWaiters waiters;
    auto first = waiters.register_waiter("a1");
    auto second = waiters.register_waiter("a1");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(first.wait_for(30s)) << "replaced";
    waiters.cancel("a1");
    EXPECT_FALSE(second.wait_for(30s)) << "cancelled";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "a closed channel does not wait out its limit";
}

TEST_F(TabFixture, ClosingATabCancelsItsWaiterAndALoadWakesIt) {
    auto closed = service->load_waiters().register_waiter("a1");
    ASSERT_TRUE(service->create_agent_read_tab("a1", "https://example.com/read", "default", std::nullopt, std::nullopt, 0,
                                               0, 800, 600));
    auto loaded = service->load_waiters().register_waiter("a2");
    ASSERT_TRUE(service->create_agent_read_tab("a2", "https://example.com/two", "default", std::nullopt, std::nullopt, 0,
                                               0, 800, 600));
    pump();
    engine.finish_loads();
    pump();
    EXPECT_EQ(loaded.wait_for(0ms), LoadOutcome::Finished);
    service->close_tab("a1");
    EXPECT_EQ(closed.wait_for(0ms), LoadOutcome::Finished) << "a1 had loaded before the close";
    auto late = service->load_waiters().register_waiter("a2");
    service->close_tab("a2");
    EXPECT_FALSE(on_own_thread([&] { return late.wait_for(30s); })) << "the close ended the waiter";
}

} // namespace
} // namespace merivane::browser::testing
