#include "support/task_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "testing/poll.hpp"
#include "testing/threads.hpp"

namespace merivane {
namespace {

// Stopping joins every task thread, those still in their task included; later tasks are refused.
TEST(TaskThreadsTest, StopJoinsRunningTasksAndRefusesLaterOnes) {
    const auto before = testing::process_thread_count();
    std::atomic<int> finished{0};
    std::latch release(1);
    {
        TaskThreads tasks;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(tasks.run([&] {
                release.wait();
                ++finished;
            }, "task-test"));
        ASSERT_TRUE(testing::poll_until([] { return testing::threads_named("task-test") == 3; }));
        release.count_down();
        tasks.stop();
        EXPECT_EQ(finished.load(), 3);
        EXPECT_EQ(tasks.running(), 0u);
        EXPECT_FALSE(tasks.run([&] { ++finished; }));
    }
    EXPECT_EQ(finished.load(), 3);
    // Joined threads leave the kernel's list once reaped, a moment after the join.
    EXPECT_TRUE(testing::poll_until([&] { return testing::process_thread_count() == before; }));
}

// A finished task's thread is joined by the next run: the group does not grow with its tasks.
// A thread marks itself finished just before it ends, so once it is gone the next run joins it,
// however late the thread got there after its task.
TEST(TaskThreadsTest, FinishedThreadsAreJoinedByTheNextRun) {
    TaskThreads tasks;
    for (int i = 0; i < 20; ++i) {
        std::atomic<bool> done{false};
        ASSERT_TRUE(tasks.run([&] { done = true; }, "task-joined"));
        EXPECT_EQ(tasks.running(), 1u) << "run " << i;
        ASSERT_TRUE(testing::poll_until([&] { return done.load() && testing::threads_named("task-joined") == 0; }));
    }
    EXPECT_LE(tasks.running(), 2u);
}

// Destroyed without a stop, the group still joins: what the task holds is released first.
TEST(TaskThreadsTest, DestructionJoinsAndTheTaskReleasesWhatItHolds) {
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    {
        TaskThreads tasks;
        ASSERT_TRUE(tasks.run([held = std::move(held)] { (void)*held; }));
    }
    EXPECT_TRUE(watch.expired());
}

} // namespace
} // namespace merivane
