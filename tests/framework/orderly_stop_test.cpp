/*
 * Checks the order in which an application stops: calls that arrive after the stop has begun are
 * refused, calls in flight are waited for up to a limit, and then the stop steps run, last added
 * first. The fixture's handler parks the reply of "hold", so a test can keep one call in flight as
 * long as it needs. Where a test acts during the stop, the stop runs on a second thread and the
 * test waits for `stopping()` before it goes on. Steps and the held reply write into one list,
 * whose order is then compared.
 */
#include <gtest/gtest.h>

#include <future>

#include "framework/invocation.hpp"
#include "framework/test_support.hpp"

namespace merivane::framework {
namespace {

using namespace testing;

// An application whose "hold" call keeps its reply until released, whose "count" call counts
// the bodies that ran, and whose stop steps write their names into one shared record.
class OrderlyStop : public ::testing::Test {
protected:
    void SetUp() override {
        Builder builder;
        builder.invoke_handler([this](CommandInvocation& call) {
            // Comes before the command names are looked at, so that a "count" sent during the stop
            // is refused here and leaves `bodies_run` at 0.
            if (call.shutting_down()) {
                refused_in_form.fetch_add(1);
                call.reject(Json{{"form", "own"}, {"message", std::string(shutting_down_message)}});
                return true;
            }
            if (call.command() == "hold") {
                std::lock_guard lock(mutex);
                // With the responder taken, the handler can return while the call stays
                // unanswered, which is what keeps it in flight.
                held.emplace(call.take_responder());
                return true;
            }
            if (call.command() == "count") {
                bodies_run.fetch_add(1);
                call.resolve(Json(true));
                return true;
            }
            return false;
        });
        for (const char* name : {"first", "second"})
            builder.stop_step(name, [this, name] { record(name); });
        auto built = builder.build(make_context());
        ASSERT_TRUE(built) << built.error().render();
        app.emplace(std::move(*built));
        handle.emplace(app->handle());
        // Added through the handle after the build, so the expected order covers both ways of
        // adding a step.
        handle->add_stop_step("third", [this] { record("third"); });
    }

    void record(std::string what) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(what));
    }
    std::vector<std::string> recorded() {
        std::lock_guard lock(mutex);
        return order;
    }
    void release_hold() {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(held.has_value());
        // Recorded before the reply is sent: the stop may go on as soon as the call is answered,
        // and its steps must come later in the list.
        order.emplace_back("hold replied");
        held->resolve(Json("done"));
        held.reset();
    }
    // Joins a stopping thread on every way out of a test, releasing the held call first.
    struct JoinStopper {
        OrderlyStop& test;
        std::thread& stopper;
        // A test that leaves early through an ASSERT would otherwise destroy a joinable
        // std::thread, which ends the program.
        ~JoinStopper() {
            {
                // This lock ends before the join, because the stop steps take the same mutex in
                // `record` and could not finish while it is held here.
                std::lock_guard lock(test.mutex);
                if (test.held) {
                    test.held->resolve(Json("done"));
                    test.held.reset();
                }
            }
            if (stopper.joinable()) stopper.join();
        }
    };
    // Returns once the handler holds the responder, so a stop begun afterwards finds the call in
    // flight. The callback refers to `reply`, so the promise must outlive the answer; the tests
    // declare it before their JoinStopper, which is destroyed first.
    void start_hold(std::promise<InvokeReply>& reply) {
        handle->invoke("main", "hold", JsonArgs::absent(), [&reply](InvokeReply r) { reply.set_value(std::move(r)); });
        ASSERT_TRUE(wait_until([this] {
            std::lock_guard lock(mutex);
            return held.has_value();
        }));
    }

    std::mutex mutex;
    std::optional<Responder> held;
    std::vector<std::string> order;
    std::atomic<int> bodies_run{0};
    std::atomic<int> refused_in_form{0};
    std::optional<App> app;
    std::optional<AppHandle> handle;
};

TEST_F(OrderlyStop, ACallDuringTheStopIsRefusedAndRunsNothing) {
    std::promise<InvokeReply> hold_reply;
    start_hold(hold_reply);
    std::thread stopper([&] { app->stop(); });
    JoinStopper join{*this, stopper};
    ASSERT_TRUE(wait_until([&] { return handle->stopping(); }));

    auto refused = invoke_and_wait(*handle, "main", "count");
    ASSERT_TRUE(refused);
    auto reply = as_json(*refused);
    ASSERT_FALSE(reply);
    // In the handler's own form, with the text that says why.
    EXPECT_EQ(reply.error()["form"], "own");
    EXPECT_NE(reply.error()["message"].get<std::string>().find("shutting down"), std::string::npos);
    EXPECT_EQ(bodies_run.load(), 0);
    EXPECT_EQ(refused_in_form.load(), 1);

    release_hold();
    stopper.join();
    EXPECT_TRUE(hold_reply.get_future().get().has_value());
}

TEST_F(OrderlyStop, WithoutAHandlerTheRefusalIsTheBareText) {
    Builder builder;
    auto built = builder.build(make_context());
    ASSERT_TRUE(built);
    built->stop();
    auto refused = invoke_and_wait(built->handle(), "main", "anything");
    ASSERT_TRUE(refused);
    auto reply = as_json(*refused);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), Json(std::string(shutting_down_message)));
}

TEST_F(OrderlyStop, CallsInFlightFinishBeforeTheStepsWhichRunLastAddedFirst) {
    std::promise<InvokeReply> hold_reply;
    start_hold(hold_reply);
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        app->stop();
        stopped = true;
    });
    JoinStopper join{*this, stopper};
    ASSERT_TRUE(wait_until([&] { return handle->stopping(); }));
    // The steps wait for the call in flight.
    EXPECT_TRUE(recorded().empty());
    EXPECT_FALSE(stopped.load());
    release_hold();
    stopper.join();
    EXPECT_EQ(recorded(), (std::vector<std::string>{"hold replied", "third", "second", "first"}));
    // A step added once the stop is over runs at once; a second stop does nothing.
    handle->add_stop_step("late", [this] { record("late"); });
    // Four entries came from the first stop and "late" is the fifth; steps run again by this
    // second stop would raise the count.
    app->stop();
    EXPECT_EQ(recorded().back(), "late");
    EXPECT_EQ(recorded().size(), 5u);
}

TEST_F(OrderlyStop, ACallThatNeverRepliesHoldsTheStopOnlyUntilTheLimit) {
    std::promise<InvokeReply> hold_reply;
    start_hold(hold_reply);
    const auto start = std::chrono::steady_clock::now();
    // Runs on the test's own thread, so nothing can release the held call meanwhile and only the
    // limit ends the wait.
    app->stop(std::chrono::milliseconds(200));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(200));
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(recorded(), (std::vector<std::string>{"third", "second", "first"}));
    release_hold();
}

} // namespace
} // namespace merivane::framework
