/*
 * Runs the scheduler in real time against the HTTPS peer and checks the lane state it reaches. A
 * booked tick comes to the fixture, which waits for its deadline on a runtime timer and runs it on
 * a blocking thread. The tests don't call ticks themselves: they script the peer, start the
 * scheduler and poll its state. The last cases cover starts that must be deferred because the
 * session belongs to another user.
 */
#include "sync_fixture.hpp"

#include "framework/runtime.hpp"
#include "plugins/db/commands/write_commands.hpp"
#include "plugins/db/state/sync_read_tick.hpp"
#include "sync_peer.hpp"

#include <future>

namespace merivane::db::test {
namespace {

// The scheduler with its real tick task: timers on a runtime, ticks on its blocking pool.
class SyncSchedulerTest : public SyncDbTest {
protected:
    // SetUp calls this before the state starts, so the hook is in place for the first booking.
    void adjust(DbStateConfig& c) override {
        c.on_tick_booked = [this](DbSyncTickTask task) {
            // A deadline that has already passed gives a delay of zero: 40 ms late becomes 0, not
            // -40.
            const auto delay = std::max(task.deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
            runtime_.after(delay, [this, task] {
                // The timer only hands the tick over, because the tick waits for HTTPS answers and
                // would otherwise hold up other timers.
                runtime_.spawn_blocking([this, task] { sync_tick_task(*state_, tick_env(), task); });
            });
        };
    }
    // The order matters: stop the scheduler, then shut down the runtime whose tasks use `*state_`,
    // and only then let the base tear down. The check covers a SetUp that ended before there was a
    // state.
    void TearDown() override {
        if (state_) db_sync_scheduler_stop(*state_);
        runtime_.shutdown();
        SyncDbTest::TearDown();
    }
    DbSyncTickEnvironment tick_env() {
        DbSyncTickEnvironment e;
        e.api_base_url = [this]() -> Result<std::string> { return peer_.api_url(); };
        e.auth.credentials = [](const std::string& user) -> Result<std::variant<SyncTickAccess, DbSyncTickOutput>> {
            return std::variant<SyncTickAccess, DbSyncTickOutput>(SyncTickAccess{"scheduler-token", user, 1});
        };
        e.auth.matches = [](const SyncTickAccess&, const std::string&) { return true; };
        e.spawn_blocking = [this](std::move_only_function<void()> task) { runtime_.spawn_blocking(std::move(task)); };
        return e;
    }
    // Returns a copy taken in one scheduler call, so its fields belong to the same moment.
    DbSyncLaneState read_lane() { return state_->with_scheduler([](DbSyncSchedulerState& s) { return s.read; }); }
    bool halted() { return state_->with_scheduler([](DbSyncSchedulerState& s) { return s.halted; }); }

    SyncPeer peer_;
    framework::Runtime runtime_{2, 2};
};

TEST_F(SyncSchedulerTest, StartRunsAReadTickThatAppliesTheServersRows) {
    // Scripted before the start, so the first request for this shape finds the row; shapes without
    // a script answer with an empty page.
    peer_.rows("cef-profile", Json::array({Json{{"headers", {{"operation", "insert"}}}, {"value", profile_row()}}}));
    db_sync_scheduler_start(*state_);
    ASSERT_TRUE(wait_for([&] { return read_lane().last_status.has_value(); }));
    EXPECT_EQ(read_lane().last_status, DbSyncTickStatus::Applied);
    EXPECT_FALSE(sql("SELECT 1 FROM cef_profile WHERE id = $1::uuid", {kProfile}).empty());
    // The write lane answers idle until local changes are sent.
    ASSERT_TRUE(wait_for([&] {
        return state_->with_scheduler([](DbSyncSchedulerState& s) { return s.write.last_status.has_value(); });
    }));
    EXPECT_EQ(state_->with_scheduler([](DbSyncSchedulerState& s) { return *s.write.last_status; }), DbSyncTickStatus::Idle);
}

TEST_F(SyncSchedulerTest, UnauthorizedHaltsUntilSignInStartsItAgain) {
    // Only one 401 is queued. Later requests get the empty page, which is what lets the lane reach
    // Idle after the new sign-in below.
    peer_.script("cef-profile", {401, {}, ""});
    db_sync_scheduler_start(*state_);
    ASSERT_TRUE(wait_for([&] { return halted(); }));
    EXPECT_EQ(read_lane().last_status, DbSyncTickStatus::TerminalFailure);
    EXPECT_EQ(read_lane().last_message, "Unauthorized");
    // Exactly one line shows that the failed tick was not run again before this point.
    EXPECT_EQ(logs_.count("[db-sync] read tick TerminalFailure: Unauthorized"), 1u);

    // A mutation's start leaves the halt alone; the sign-in side effect starts it over.
    ensure_sync_scheduler_started(*state_, std::string(kUser));
    EXPECT_TRUE(halted());
    // A higher generation afterwards proves a fresh start, not merely a cleared halt flag.
    const auto before = state_->with_scheduler([](DbSyncSchedulerState& s) { return s.generation; });
    ensure_sync_scheduler_started_after_sign_in(*state_, std::string(kUser));
    EXPECT_FALSE(halted());
    EXPECT_GT(state_->with_scheduler([](DbSyncSchedulerState& s) { return s.generation; }), before);
    ASSERT_TRUE(wait_for([&] { return read_lane().last_status == DbSyncTickStatus::Idle; }));

    // Another user's sign-in does not start it; signing out stops it.
    ensure_sync_scheduler_started_after_sign_in(*state_, std::nullopt);
    EXPECT_FALSE(state_->with_scheduler([](DbSyncSchedulerState& s) { return s.running; }));
    // Meaningful only after the sign-out above: had the scheduler still been running, this check
    // could not tell a refused start from an earlier one.
    ensure_sync_scheduler_started_after_sign_in(*state_, std::string(kOtherUser));
    EXPECT_FALSE(state_->with_scheduler([](DbSyncSchedulerState& s) { return s.running; }));
}

TEST_F(SyncSchedulerTest, RetryableFailureBooksTheServersDelay) {
    peer_.script("cef-profile", {503, {{"retry-after", "2"}}, ""});
    db_sync_scheduler_start(*state_);
    // Waits for the status and the deadline together, since the checks below need both.
    ASSERT_TRUE(wait_for([&] { return read_lane().last_status.has_value() && read_lane().deadline.has_value(); }));
    // A single copy serves the checks, because the next tick would find an empty page and replace
    // this failure.
    const auto lane = read_lane();
    EXPECT_EQ(lane.last_status, DbSyncTickStatus::RetryableFailure);
    EXPECT_EQ(lane.last_message, "Server error");
    ASSERT_TRUE(lane.deadline);
    // The server asked for 2 seconds, and some of that has passed by now: 150 ms after booking,
    // 1850 ms are left. The lower bound allows almost a second of slowness, and still rules out a
    // deadline of a second or less.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*lane.deadline - std::chrono::steady_clock::now());
    EXPECT_GT(left.count(), 1000);
    EXPECT_LE(left.count(), 2000);
}

// Each way the program starts the scheduler defers, with the same debug line, when the database
// belongs to another user than the session.
struct DeferredStartCase {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*start)(const DbState&, const std::string& session_user);
};

void PrintTo(const DeferredStartCase& c, std::ostream* os) { *os << c.name; }

// SyncSchedulerTest already derives from ::testing::Test, so only the parameter interface is
// added; TestWithParam would bring in a second Test base.
class DeferredStartTest : public SyncSchedulerTest, public ::testing::WithParamInterface<DeferredStartCase> {};

TEST_P(DeferredStartTest, OtherUsersSessionIsLoggedWithBothIds) {
    GetParam().start(*state_, kOtherUser);
    EXPECT_FALSE(state_->with_scheduler([](DbSyncSchedulerState& s) { return s.running; }));
    // The whole line is matched, so swapping the two ids would fail the test.
    EXPECT_EQ(logs_.count(std::string("[db-sync] scheduler start deferred: authUserId=") + kOtherUser + ", dbUserId=" + kUser), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    SyncScheduler, DeferredStartTest,
    ::testing::Values(
        DeferredStartCase{"mutation", [](const DbState& s, const std::string& u) { ensure_sync_scheduler_started(s, u); }},
        DeferredStartCase{"sign_in", [](const DbState& s, const std::string& u) { ensure_sync_scheduler_started_after_sign_in(s, u); }},
        DeferredStartCase{"posted",
                          [](const DbState& s, const std::string& u) {
                              // This start finishes elsewhere, so the case waits for its callback;
                              // otherwise the test could look at the state and the log too early.
                              std::promise<void> done;
                              post_ensure_sync_scheduler_started(s, u, [&done] { done.set_value(); });
                              ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
                          }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace merivane::db::test
