#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/relaunch.hpp"
#include "app/setup_hook.hpp"
#include "framework/builder.hpp"
#include "framework/test_support.hpp"
#include "testing/off_thread.hpp"

// The forwarded lists and the setup hook reach the application on its main thread; a call from
// elsewhere panics.
namespace merivane::app {
namespace {

using merivane::testing::off_thread_message;
using merivane::testing::panic_on_other_thread;

TEST(RelaunchThreads, TheQueueIsAttachedFromOneThread) {
    RelaunchQueue queue;
    std::vector<std::vector<std::string>> ran;
    const auto target = [&] {
        return RelaunchTarget{.post = [](std::vector<std::string>) -> Result<> { return {}; },
                              .run_now = [&](std::vector<std::string> args) { ran.push_back(std::move(args)); }};
    };
    queue.dispatch({"prog", "first"});
    queue.attach(target());
    queue.detach();
    queue.dispatch({"prog", "second"});
    EXPECT_EQ(panic_on_other_thread([&] { queue.attach(target()); }), off_thread_message("RelaunchQueue::attach"));
    EXPECT_EQ(queue.pending(), (std::vector<std::vector<std::string>>{{"prog", "second"}})) << "nothing ran off the thread";
    queue.attach(target());
    EXPECT_EQ(ran, (std::vector<std::vector<std::string>>{{"prog", "first"}, {"prog", "second"}}));
}

TEST(RelaunchThreads, ListsAndTheSetupHookRunOnlyOnTheMainThread) {
    auto running = framework::testing::RunningApp::start(framework::Builder{}, framework::testing::make_context());
    ASSERT_TRUE(running);
    auto app = running->handle();
    std::atomic<bool> bound{false};
    app.post([&] { bound = true; });
    ASSERT_TRUE(framework::testing::wait_until([&] { return bound.load(); }));
    const std::vector<std::pair<std::string, std::function<void()>>> steps{
        {"handle_relaunch", [&] { handle_relaunch(app, {"prog", "https://example.com"}); }},
        {"setup_hook", [&] { (void)setup_hook_with_args(app, {"prog"}); }},
    };
    for (const auto& [name, step] : steps) EXPECT_EQ(panic_on_other_thread(step), off_thread_message(name));
}

} // namespace
} // namespace merivane::app
