/*
 * Three tasks wait on one shared gate while the test compares the pool's count with what it knows
 * to be running, then opens the gate and waits for zero.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "framework/blocking_pool.hpp"
#include "framework/test_support.hpp"

namespace merivane::framework {
namespace {

// Queued and running tasks both count as unfinished until they return.
TEST(BlockingPoolUnfinished, CountsQueuedAndRunningTasksUntilTheyReturn) {
    BlockingPool pool("test-unfinished", 0, 2);
    std::promise<void> open;
    // Each task captures its own copy of this future, so the single set_value below releases them
    // all.
    std::shared_future<void> opened = open.get_future().share();
    std::atomic<int> started{0};
    EXPECT_EQ(pool.unfinished(), 0u);
    for (int i = 0; i < 3; ++i)
        pool.submit([&started, opened] {
            ++started;
            opened.wait();
        });
    // The third task cannot start before the gate opens, so the counter rests at 2 and the next
    // check is not a race.
    ASSERT_TRUE(testing::wait_until([&] { return started.load() == 2; }));
    EXPECT_EQ(pool.unfinished(), 3u) << "two running, one queued behind the limit";
    open.set_value();
    EXPECT_TRUE(testing::wait_until([&] { return pool.unfinished() == 0; })) << pool.unfinished() << " left";
    EXPECT_EQ(started.load(), 3);
}

} // namespace
} // namespace merivane::framework
