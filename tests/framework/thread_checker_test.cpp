#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <functional>
#include <string>
#include <thread>

#include "framework/app_handle.hpp"
#include "framework/builder.hpp"
#include "framework/test_support.hpp"
#include "framework/thread_checker.hpp"
#include "testing/off_thread.hpp"

namespace merivane::framework {
namespace {

using merivane::testing::off_thread_message;
using merivane::testing::panic_on_other_thread;
using namespace testing;

struct CheckerCase {
    std::string name;
    // Prepares the checker on the test's thread.
    std::function<void(ThreadChecker&)> prepare;
    // The check made on the test's thread and then on another one.
    std::function<void(const ThreadChecker&)> check;
    bool other_thread_panics;
};

std::ostream& operator<<(std::ostream& out, const CheckerCase& c) { return out << c.name; }

class ThreadCheckerOwner : public ::testing::TestWithParam<CheckerCase> {};

TEST_P(ThreadCheckerOwner, TheOwnerPassesAndAnyOtherThreadPanicsOnceBound) {
    const auto& c = GetParam();
    ThreadChecker checker;
    c.prepare(checker);
    EXPECT_NO_THROW(c.check(checker));
    EXPECT_EQ(panic_on_other_thread([&] { c.check(checker); }),
              c.other_thread_panics ? off_thread_message("Owner::member") : "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadCheckerOwner,
    ::testing::Values(
        CheckerCase{"BoundHere", [](ThreadChecker& t) { t.bind(); },
                    [](const ThreadChecker& t) { t.assert_on_owner("Owner::member"); }, true},
        CheckerCase{"UnboundAcceptsAll", [](ThreadChecker&) {},
                    [](const ThreadChecker& t) { t.assert_on_owner("Owner::member"); }, false},
        CheckerCase{"UnboundAgain", [](ThreadChecker& t) { t.bind(); t.unbind(); },
                    [](const ThreadChecker& t) { t.assert_on_owner("Owner::member"); }, false},
        CheckerCase{"FirstUseBinds", [](ThreadChecker&) {},
                    [](const ThreadChecker& t) { t.assert_on_owner_or_bind("Owner::member"); }, true},
        CheckerCase{"BoundToThisThreadById", [](ThreadChecker& t) { t.bind_to(std::this_thread::get_id()); },
                    [](const ThreadChecker& t) { t.assert_on_owner_or_bind("Owner::member"); }, true}),
    [](const auto& info) { return info.param.name; });

TEST(ThreadChecker, BoundToAnotherThreadRefusesTheBinder) {
    ThreadChecker checker;
    std::thread::id other;
    std::thread([&] { other = std::this_thread::get_id(); }).join();
    checker.bind_to(other);
    EXPECT_FALSE(checker.on_owner_thread());
    EXPECT_THROW(checker.assert_on_owner_or_bind("Owner::member"), Panic);
}

TEST(ThreadChecker, TheApplicationsMainThreadCheckerIsTheLoopsThread) {
    auto running = RunningApp::start(Builder{}, make_context());
    ASSERT_TRUE(running);
    auto app = running->handle();
    std::atomic<bool> checked{false};
    std::string on_main;
    app.post([app, &checked, &on_main] {
        try {
            app.main_thread().assert_on_owner("Main::member");
        } catch (const Panic& e) {
            on_main = e.what();
        }
        checked = true;
    });
    ASSERT_TRUE(wait_until([&] { return checked.load(); }));
    EXPECT_EQ(on_main, "");
    EXPECT_TRUE(app.main_thread().is_bound());
    EXPECT_THROW(app.main_thread().assert_on_owner("Main::member"), Panic);
}

} // namespace
} // namespace merivane::framework
