#include "framework/runtime.hpp"

#include <gtest/gtest.h>

#include "framework/test_support.hpp"

namespace merivane::framework {
namespace {

using namespace testing;

TEST(Runtime, RunsSpawnedAndBlockingTasksOffTheCallingThread) {
    Runtime runtime(2, 2);
    const auto caller = std::this_thread::get_id();
    std::atomic<int> done{0};
    std::atomic<bool> on_worker{true};
    for (int i = 0; i < 100; ++i) {
        runtime.spawn([&] {
            on_worker = on_worker && runtime.on_worker_thread() && std::this_thread::get_id() != caller;
            ++done;
        });
    }
    runtime.spawn_blocking([&] {
        EXPECT_FALSE(runtime.on_worker_thread()) << "blocking work does not occupy an io worker";
        ++done;
    });
    ASSERT_TRUE(wait_until([&] { return done.load() == 101; }));
    EXPECT_TRUE(on_worker.load());
}

TEST(Runtime, TimersFireAfterTheirDelayUnlessCancelled) {
    Runtime runtime(1, 1);
    // The one worker is held until both timers exist and one is cancelled, so a slow test thread
    // cannot let the cancelled timer fire first.
    std::atomic<bool> release{false}, holding{false};
    runtime.spawn([&] {
        holding = true;
        while (!release.load()) std::this_thread::yield();
    });
    ASSERT_TRUE(wait_until([&] { return holding.load(); }));
    std::atomic<bool> fired{false}, cancelled_fired{false};
    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::chrono::steady_clock::duration> elapsed{};
    auto cancelled = runtime.after(10ms, [&] { cancelled_fired = true; });
    runtime.after(30ms, [&] {
        elapsed = std::chrono::steady_clock::now() - start;
        fired = true;
    });
    cancelled.cancel();
    release = true;
    ASSERT_TRUE(wait_until([&] { return fired.load(); }));
    EXPECT_GE(elapsed.load(), 30ms);
    // One worker runs timers in deadline order, so the cancelled one has had its turn.
    EXPECT_FALSE(cancelled_fired.load());
}

// A cancel ends the wait: the task and what it holds go at once, not at the deadline.
TEST(Runtime, CancelledTimerReleasesItsTaskAtOnce) {
    Runtime runtime(1, 1);
    auto held = std::make_shared<int>(0);
    auto handle = runtime.after(std::chrono::hours(1), [held] { *held = 1; });
    EXPECT_EQ(held.use_count(), 2);
    handle.cancel();
    EXPECT_TRUE(wait_until([&] { return held.use_count() == 1; }));
    EXPECT_EQ(*held, 0);
    handle.cancel(); // once more, after the handler has gone
}

TEST(Runtime, BlockOnReturnsTheResultAndRefusesToWaitOnItself) {
    Runtime runtime(2, 1);
    EXPECT_EQ(runtime.block_on([] { return 6 * 7; }), 42);
    std::atomic<bool> panicked{false};
    runtime.spawn([&] {
        try {
            runtime.block_on([] { return 1; });
        } catch (const Panic&) {
            panicked = true;
        }
    });
    EXPECT_TRUE(wait_until([&] { return panicked.load(); }));
}

TEST(Runtime, ShutdownDropsTasksThatHaveNotRun) {
    auto runtime = std::make_unique<Runtime>(1, 1);
    auto flag = std::make_shared<int>(0);
    runtime->after(10s, [flag] { *flag = 1; });
    runtime.reset();
    EXPECT_EQ(flag.use_count(), 1) << "the pending task was destroyed with the runtime";
    EXPECT_EQ(*flag, 0);
}

} // namespace
} // namespace merivane::framework
