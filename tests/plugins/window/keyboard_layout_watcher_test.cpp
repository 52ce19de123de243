#include <atomic>
#include <stop_token>

#include <gtest/gtest.h>

#include "plugins/window/keyboard_layout_watcher.hpp"
#include "testing/poll.hpp"
#include "testing/threads.hpp"

namespace merivane::window {
namespace {

using ::merivane::testing::poll_until;
using ::merivane::testing::process_thread_count;
using ::merivane::testing::threads_named;

// The task runs until stop() requests its stop; stop() returns once the thread has ended, and a
// second watcher after that runs as the first did.
TEST(KeyboardLayoutWatcherStop, StopClearsTheFlagAndJoinsTheTask) {
    for (int round = 0; round < 3; ++round) {
        // A joined thread can stay listed for a moment while the kernel reaps it.
        ASSERT_TRUE(poll_until([] { return threads_named("keyboard-layout") == 0; })) << "round " << round;
        const auto before = process_thread_count();
        std::atomic<int> turns{0};
        std::atomic<bool> finished{false};
        KeyboardLayoutWatcher watcher([&](std::stop_token stop) {
            while (!stop.stop_requested()) ++turns;
            finished = true;
        });
        ASSERT_TRUE(poll_until([&] { return turns.load() > 0 && threads_named("keyboard-layout") == 1; }));
        watcher.stop();
        EXPECT_TRUE(finished.load()) << "round " << round;
        EXPECT_TRUE(poll_until([&] { return threads_named("keyboard-layout") == 0 && process_thread_count() == before; }))
            << "round " << round;
    }
}

} // namespace
} // namespace merivane::window
