/*
 * Checks that an AsyncMutex guard can be released on another thread, that queued callbacks get the
 * lock one at a time in order of arrival, and that a blocking lock waits for the holder.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/async_mutex.hpp"
#include "testing/poll.hpp"

namespace merivane::framework {
namespace {

TEST(AsyncMutexTest, GuardMovesToAnotherThreadAndReleasesThere) {
    auto mutex = AsyncMutex::create();
    auto guard = mutex->lock();
    EXPECT_FALSE(mutex->try_lock().held());
    std::thread([g = std::move(guard)]() mutable { g.release(); }).join();
    // join() has returned, so the release on the other thread is complete and no polling is
    // needed.
    EXPECT_TRUE(mutex->try_lock().held());
}

TEST(AsyncMutexTest, WaitersAreServedInArrivalOrderWithoutHoldingAThread) {
    auto mutex = AsyncMutex::create();
    auto first = mutex->lock();
    std::vector<int> order;
    std::vector<AsyncMutex::Guard> granted(3);
    for (int i = 0; i < 3; ++i)
        mutex->lock_async([&order, &granted, i](AsyncMutex::Guard g) {
            order.push_back(i);
            // Storing the guard keeps the mutex held after the callback returns, so waiter 1 stays
            // queued until granted[0] is released.
            granted[i] = std::move(g);
        });
    EXPECT_TRUE(order.empty());
    first.release();
    // No wait comes before this check: release() has already run waiter 0's callback by the time
    // it returns.
    ASSERT_EQ(order, std::vector<int>{0});
    granted[0].release();
    granted[0].release(); // a second release of the same guard does nothing
    ASSERT_EQ(order, (std::vector<int>{0, 1}));
    EXPECT_FALSE(mutex->try_lock().held());
    granted[1].release();
    ASSERT_EQ(order, (std::vector<int>{0, 1, 2}));
    granted[2].release();
    EXPECT_TRUE(mutex->try_lock().held());
}

TEST(AsyncMutexTest, BlockingLockWaitsForTheHolder) {
    auto mutex = AsyncMutex::create();
    auto guard = mutex->lock();
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        auto g = mutex->lock();
        entered = true;
    });
    EXPECT_FALSE(merivane::testing::poll_until([&] { return entered.load(); }, std::chrono::milliseconds(50)));
    guard.release();
    EXPECT_TRUE(merivane::testing::poll_until([&] { return entered.load(); }));
    waiter.join();
}

} // namespace
} // namespace merivane::framework
