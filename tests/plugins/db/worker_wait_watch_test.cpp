// The warning of a call still waiting for the worker: once for a call not answered in time, never
// for one answered, also when a call due sooner comes while the watch sleeps for a later one; and
// through a command answered from a busy worker.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "commands/command_app.hpp"
#include "plugins/db/commands/register_commands.hpp"
#include "plugins/db/commands/status_commands.hpp"
#include "plugins/db/commands/worker_wait_watch.hpp"
#include "testing/poll.hpp"
#include "worker_fixture.hpp"

namespace merivane::db::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kProbeWarning = "[db] embedded DB worker probe has not completed after 0 seconds";
constexpr const char* kMutationWarning = "[db] embedded DB worker mutation has not completed after 0 seconds";

TEST(WorkerWaitWatchTest, AnUnansweredCallWarnsOnceAndAnAnsweredOneNever) {
    LogCapture logs;
    WorkerWaitWatch watch;
    const auto late = watch.watch(DbWorkerRequestKind::probe, 40ms);
    const auto answered = watch.watch(DbWorkerRequestKind::mutation, 40ms);
    watch.answered(answered);
    watch.answered(answered); // a second answer changes nothing
    EXPECT_EQ(logs.count(kProbeWarning), 0u) << "warned before its time";
    ASSERT_TRUE(merivane::testing::poll_until([&] { return logs.count(kProbeWarning) == 1; }));
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(logs.count(kProbeWarning), 1u) << "one warning a call";
    EXPECT_EQ(logs.count(kMutationWarning), 0u) << "an answered call warned";
    EXPECT_EQ(watch.watched(), 0u);
    watch.answered(late); // answered after its warning: nothing left to cancel
    EXPECT_EQ(watch.watched(), 0u);
}

// The watch sleeps until the call due first; a call due sooner than that wakes it, and calls
// answered while it sleeps do not.
TEST(WorkerWaitWatchTest, ACallDueSoonerThanTheWatchedOnesWarnsInTime) {
    LogCapture logs;
    WorkerWaitWatch watch;
    const auto slow = watch.watch(DbWorkerRequestKind::mutation, 60s);
    std::this_thread::sleep_for(20ms); // the watch now sleeps until the slow call is due
    const auto started = std::chrono::steady_clock::now();
    (void)watch.watch(DbWorkerRequestKind::probe, 30ms);
    ASSERT_TRUE(merivane::testing::poll_until([&] { return logs.count(kProbeWarning) == 1; }, 3s))
        << "the sooner call waited for the later one";
    EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);
    EXPECT_EQ(logs.count(kMutationWarning), 0u);
    watch.answered(slow);
    EXPECT_EQ(watch.watched(), 0u);
    // Empty again: a new call still wakes the sleeping watch.
    (void)watch.watch(DbWorkerRequestKind::probe, 10ms);
    EXPECT_TRUE(merivane::testing::poll_until([&] { return logs.count(kProbeWarning) == 2; }, 3s));
}

// A command answered from the worker while the worker is held: one warning after the state's
// `warn_after`, then its answer; a call answered in time warns nothing. The bound leaves a loaded
// machine's quick call within it, and each quiet wait outlasts it.
TEST_F(WorkerTest, ACommandWaitingOnABusyWorkerWarnsOnceAndIsAnswered) {
    auto c = config();
    c.call_options.warn_after = 250ms;
    auto state = std::make_shared<DbState>(db_state_init(std::move(c)));
    commands::testing::CommandApp app([](commands::CommandRegistry& r) { register_commands(r); });
    ASSERT_TRUE(app.started());
    app.handle().manage(state);
    constexpr const char* kWarning =
        "[db] embedded DB worker file browser sort preferences query has not completed after 0 seconds";

    MUST(probe_db_embedded(*state)); // opened first: the open alone may take longer than the bound
    const auto quick = app.call_text("db_query_file_browser_sort_preferences", "{}");
    ASSERT_TRUE(quick.has_value()) << framework::rejection_payload(quick.error());
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(logs_.count(kWarning), 0u) << "a call answered in time warned";

    WorkerHold hold;
    ASSERT_TRUE(hold.start(*state));
    std::mutex mutex;
    std::optional<framework::InvokeReply> reply;
    app.handle().invoke("main", "db_query_file_browser_sort_preferences", framework::JsonArgs::from_json(Json::object()),
                        [&](framework::InvokeReply r) {
                            std::lock_guard lock(mutex);
                            reply = std::move(r);
                        });
    EXPECT_TRUE(merivane::testing::poll_until([&] { return logs_.count(kWarning) == 1; }));
    hold.release();
    ASSERT_TRUE(merivane::testing::poll_until([&] {
        std::lock_guard lock(mutex);
        return reply.has_value();
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(*reply, *quick);
    }
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(logs_.count(kWarning), 1u) << "one warning a call";
    db_state_shutdown(*state);
}

} // namespace
} // namespace merivane::db::test
