/*
 * Checks ThreadChecker, which throws a Panic when a call comes from the wrong thread. The cases
 * prepare a checker on the test's thread, run an assertion there and then on a second thread, and
 * compare the panic text of each run, an empty text standing for no panic. Order matters, since
 * assert_on_owner_or_bind makes the first thread that calls it the owner. The last test asks the
 * same of the checker that a running application exposes for its loop thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/builder.hpp"
#include "framework/test_support.hpp"
#include "framework/thread_checker.hpp"
#include "testing/off_thread.hpp"

namespace merivane::framework {
namespace {

using merivane::testing::off_thread_message;
using merivane::testing::on_owner_message;
using merivane::testing::panic_here;
using merivane::testing::panic_on_other_thread;
using namespace testing;

struct CheckerCase {
    std::string name;
    // Prepares the checker on the test's thread.
    std::function<void(ThreadChecker&)> prepare;
    // The check made on the test's thread and then on another one.
    std::function<void(const ThreadChecker&)> check;
    // True when prepare or the check itself leaves the checker bound to the test's thread.
    bool other_thread_panics;
};

std::ostream& operator<<(std::ostream& out, const CheckerCase& c) { return out << c.name; }

class ThreadCheckerOwner : public ::testing::TestWithParam<CheckerCase> {};

TEST_P(ThreadCheckerOwner, TheOwnerPassesAndAnyOtherThreadPanicsOnceBound) {
    const auto& c = GetParam();
    ThreadChecker checker;
    c.prepare(checker);
    // The test's thread has to go first: in FirstUseBinds this call does the binding, and swapping
    // the two checks would make the other thread the owner.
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
    // Joined before its id is used, so the checker is bound to a thread that has ended; the test's
    // thread was running all along and cannot have the same id.
    std::thread([&] { other = std::this_thread::get_id(); }).join();
    checker.bind_to(other);
    EXPECT_FALSE(checker.on_owner_thread());
    EXPECT_THROW(checker.assert_on_owner_or_bind("Owner::member"), Panic);
}

// A blocking call refuses the owner alone, and binds nothing: an unbound checker stays unbound.
TEST(ThreadChecker, NotOnOwnerRefusesTheOwnerOnly) {
    struct Case {
        std::string name;
        std::function<void(ThreadChecker&)> prepare;
        // Panic text expected on the test's thread, empty for none; elsewhere is the same for a
        // second thread.
        std::string here;
        std::string elsewhere;
    };
    // A thread that lives through the cases, so that no checking thread can reuse its id.
    std::latch done{1};
    std::jthread owner([&] { done.wait(); });
    const std::thread::id other = owner.get_id();
    const std::vector<Case> cases{
        {"BoundHere", [](ThreadChecker& t) { t.bind(); }, on_owner_message("Owner::wait"), ""},
        {"FirstUseBoundHere", [](ThreadChecker& t) { t.assert_on_owner_or_bind("Owner::member"); },
         on_owner_message("Owner::wait"), ""},
        {"BoundElsewhere", [&](ThreadChecker& t) { t.bind_to(other); }, "", ""},
        {"Unbound", [](ThreadChecker&) {}, "", ""},
        {"UnboundAgain", [](ThreadChecker& t) { t.bind(); t.unbind(); }, "", ""},
    };
    for (const auto& c : cases) {
        ThreadChecker checker;
        c.prepare(checker);
        // Taken after prepare, so that the comparison below shows both checks left the binding as
        // it was, bound or not.
        const bool was_bound = checker.is_bound();
        EXPECT_EQ(panic_here([&] { checker.assert_not_on_owner("Owner::wait"); }), c.here) << c.name;
        EXPECT_EQ(panic_on_other_thread([&] { checker.assert_not_on_owner("Owner::wait"); }), c.elsewhere) << c.name;
        EXPECT_EQ(checker.is_bound(), was_bound) << c.name;
    }
    // Lets the owner thread return; its jthread joins on destruction and would otherwise wait on
    // the latch forever.
    done.count_down();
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
        // Set last: the atomic store makes on_main visible to the test's thread once it sees true.
        checked = true;
    });
    ASSERT_TRUE(wait_until([&] { return checked.load(); }));
    EXPECT_EQ(on_main, "");
    EXPECT_TRUE(app.main_thread().is_bound());
    EXPECT_THROW(app.main_thread().assert_on_owner("Main::member"), Panic);
}

} // namespace
} // namespace merivane::framework
