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

// A bounded stop joins what ends by its deadline and lets go of a task that does not: it answers
// then, and the task, owning what it uses, ends later on its own.
TEST(TaskThreadsTest, StopUntilJoinsWhatEndsAndLetsAStuckTaskEndOnItsOwn) {
    {
        TaskThreads tasks;
        ASSERT_TRUE(tasks.run([] {}, "task-quick"));
        EXPECT_TRUE(tasks.stop_until(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
        EXPECT_EQ(testing::threads_named("task-quick"), 0u);
    }
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    auto release = std::make_shared<std::latch>(1);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    {
        TaskThreads tasks;
        ASSERT_TRUE(tasks.run([] {}, "task-quick"));
        ASSERT_TRUE(tasks.run([release, held = std::move(held), ended] {
            release->wait();
            *ended = true;
        }, "task-stuck"));
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_FALSE(tasks.stop_until(asked + std::chrono::milliseconds(100)));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
        EXPECT_EQ(tasks.running(), 0u);
        EXPECT_FALSE(tasks.run([] {}));
        EXPECT_EQ(testing::threads_named("task-quick"), 0u);
        EXPECT_EQ(testing::threads_named("task-stuck"), 1u);
    } // destroyed with the task still running
    EXPECT_FALSE(ended->load());
    release->count_down();
    EXPECT_TRUE(testing::poll_until([&] { return ended->load() && testing::threads_named("task-stuck") == 0; }));
    EXPECT_TRUE(watch.expired());
}

} // namespace
} // namespace merivane
