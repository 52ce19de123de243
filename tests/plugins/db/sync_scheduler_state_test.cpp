/*
 * Exercises the scheduler that books read and write ticks for the sync, without running any real
 * tick. The fixture collects each booked task through a callback, a test claims one with
 * db_sync_tick_begin and reports its outcome with db_sync_tick_finished, and the resulting
 * deadlines, flags and new bookings are checked. A booking that was replaced, or a tick that
 * outlived a stop, must be turned away. The last two tests cover the plain value helpers for
 * timings, the backend URL, time text and log lines.
 */
#include "plugins/db/state/sync_scheduler_state.hpp"

#include <gtest/gtest.h>

#include "plugins/db/commands/status_commands.hpp"
#include "plugins/db/state/db_state.hpp"
#include "worker_fixture.hpp"

namespace merivane::db {
namespace {

using namespace std::chrono_literals;

class SyncScheduler : public test::WorkerTest {
protected:
    void SetUp() override {
        WorkerTest::SetUp();
        auto cfg = config();
        // The callback has to be in the config before start, or the first bookings would go
        // unrecorded. It only stores the task, so nothing runs until a test claims it.
        cfg.on_tick_booked = [this](DbSyncTickTask task) { launched_.push_back(task); };
        start(std::move(cfg));
    }
    // Returns a copy made inside with_scheduler, so a test can keep it and compare it with a later
    // one.
    DbSyncSchedulerState snapshot() { return state_->with_scheduler([](DbSyncSchedulerState& s) { return s; }); }
    bool begin_tick(const DbSyncTickTask& task) { return db_sync_tick_begin(*state_, task); }
    // Searches from the newest booking back, since launched_ is never cleared and may hold stale
    // tasks, which begin_tick refuses. A successful begin_tick also claims the tick, so the lane
    // counts as running until the test reports it finished.
    DbSyncTickTask run_next(DbSyncLane lane) {
        for (auto it = launched_.rbegin(); it != launched_.rend(); ++it)
            if (it->lane == lane && begin_tick(*it)) return *it;
        ADD_FAILURE() << "no runnable tick";
        return {};
    }
    std::vector<DbSyncTickTask> launched_;
};

// The second start finds the scheduler running and books nothing more, leaving one read and one
// write task in that order.
TEST_F(SyncScheduler, StartTwiceSchedulesOneTickPerLane) {
    db_sync_scheduler_start(*state_);
    db_sync_scheduler_start(*state_);
    ASSERT_EQ(launched_.size(), 2u);
    EXPECT_EQ(launched_[0].lane, DbSyncLane::read);
    EXPECT_EQ(launched_[1].lane, DbSyncLane::write);
    auto status = Json::parse(wire::to_text(MUST(get_db_embedded_status(*state_))));
    EXPECT_EQ(status["sync"]["authConfigured"], true);
    EXPECT_EQ(status["sync"]["schedulerRunning"], true);
}

TEST_F(SyncScheduler, LocalWriteBringsAnIdleWriteLaneForwardOnce) {
    db_sync_scheduler_start(*state_);
    auto tick = run_next(DbSyncLane::write);
    db_sync_tick_finished(*state_, DbSyncLane::write, tick.generation, {std::nullopt, std::nullopt, DbSyncTickStatus::Idle}, 60000);
    const auto launched_before = launched_.size();
    const auto far = snapshot().write.deadline;
    ASSERT_TRUE(far.has_value());
    // Booked 60 seconds ahead; the check allows 10 seconds for a slow run.
    EXPECT_GT(*far - std::chrono::steady_clock::now(), 50s);
    db_sync_request_tick(*state_);
    ASSERT_EQ(launched_.size(), launched_before + 1);
    const auto soon = *snapshot().write.deadline - std::chrono::steady_clock::now();
    // The request pulls the deadline from about 60 seconds to 5, and the lower bound shows that it
    // is not run at once.
    EXPECT_LE(soon, 5s);
    EXPECT_GT(soon, 3s);
    db_sync_request_tick(*state_);
    EXPECT_EQ(launched_.size(), launched_before + 1) << "a second write within the 5 seconds changes nothing";
    // This is the booking made when the tick finished, the one the request replaced. Refusing it
    // keeps the lane from running twice.
    EXPECT_FALSE(begin_tick(launched_[launched_before - 1])) << "the replaced tick finds its token stale";
}

TEST_F(SyncScheduler, WriteDuringATickRerunsSoonOnlyAfterAnIdleOutcome) {
    for (const auto status : {DbSyncTickStatus::Idle, DbSyncTickStatus::RetryableFailure}) {
        // Stop followed by start gives each round new bookings, whatever the round before left
        // behind.
        db_sync_scheduler_stop(*state_);
        db_sync_scheduler_start(*state_);
        auto tick = run_next(DbSyncLane::write);
        // A request made while the tick runs books nothing yet; it sets a flag that is weighed
        // when the tick finishes.
        db_sync_request_tick(*state_);
        EXPECT_TRUE(snapshot().write.rerun_requested);
        db_sync_tick_finished(*state_, DbSyncLane::write, tick.generation, {30000, "m", status}, 30000);
        const auto delay = *snapshot().write.deadline - std::chrono::steady_clock::now();
        // After an idle outcome the flagged rerun comes within 5 seconds. After a retryable
        // failure the 30 second delay wins, and a further local write cannot shorten it either.
        if (status == DbSyncTickStatus::Idle) {
            EXPECT_LE(delay, 5s);
        } else {
            EXPECT_GT(delay, 25s);
            db_sync_request_tick(*state_);
            EXPECT_GT(*snapshot().write.deadline - std::chrono::steady_clock::now(), 25s) << "the back-off stands";
        }
    }
}

TEST_F(SyncScheduler, TerminalFailureHaltsBothLanesUntilStopAndStart) {
    db_sync_scheduler_start(*state_);
    auto read = run_next(DbSyncLane::read);
    db_sync_tick_finished(*state_, DbSyncLane::read, read.generation, {std::nullopt, "boom", DbSyncTickStatus::TerminalFailure}, 1000);
    auto s = snapshot();
    EXPECT_TRUE(s.halted);
    // The failure was on the read lane, yet the write lane loses its next run as well.
    EXPECT_FALSE(s.write.next_run_at.has_value());
    EXPECT_EQ(s.read.last_status, DbSyncTickStatus::TerminalFailure);
    auto status = Json::parse(wire::to_text(MUST(get_db_embedded_status(*state_))));
    // The halt shows as a scheduler that is not running, while the configured auth is reported
    // unchanged.
    EXPECT_EQ(status["sync"]["authConfigured"], true);
    EXPECT_EQ(status["sync"]["schedulerRunning"], false);
    EXPECT_EQ(status["sync"]["read"]["lastStatus"], "terminal_failure");
    EXPECT_EQ(status["sync"]["read"]["lastMessage"], "boom");
    const auto count = launched_.size();
    db_sync_scheduler_start(*state_);
    EXPECT_EQ(launched_.size(), count) << "start alone does not resume";
    db_sync_scheduler_stop(*state_);
    db_sync_scheduler_start(*state_);
    // Stop clears the halt, so the next start books one tick for each lane again.
    EXPECT_EQ(launched_.size(), count + 2);
}

TEST_F(SyncScheduler, TickFinishingAfterStopLeavesNoTrace) {
    db_sync_scheduler_start(*state_);
    auto tick = run_next(DbSyncLane::read);
    db_sync_scheduler_stop(*state_);
    // The tick reports with the generation it was booked under, which the stop has made out of
    // date, so neither its run time nor its message is stored.
    db_sync_tick_finished(*state_, DbSyncLane::read, tick.generation, {std::nullopt, "late", DbSyncTickStatus::Applied}, 1000);
    auto s = snapshot();
    EXPECT_FALSE(s.read.last_run_at.has_value());
    EXPECT_FALSE(s.read.last_message.has_value());
}

TEST(SyncSchedulingValues, TimingsClampOverrides) {
    auto defaults = db_sync_resolve_timings(std::nullopt, "https://api");
    EXPECT_EQ(defaults.read_delay_ms, 1000u);
    EXPECT_EQ(defaults.write_delay_ms, 60000u);
    EXPECT_EQ(defaults.retry_delay_ms, 30000u);
    EXPECT_EQ(defaults.write_batch_limit, 100u);
    struct Case {
        DbSyncTimingOverride o;
        std::uint64_t read, write, retry, limit;
    };
    // The first row is raised to the lower limits of 100, 100 and 1000 ms, but a batch limit of 0
    // is kept as 0. The second is cut to 3600000 ms and 1000 rows, with the defaults filling the
    // unset fields. The third is within range and passes through as 250.
    const Case cases[] = {
        {{10, 10, 10, 0}, 100, 100, 1000, 0},
        {{std::nullopt, std::nullopt, 10000000, 5000}, 1000, 60000, 3600000, 1000},
        {{250, std::nullopt, std::nullopt, std::nullopt}, 250, 60000, 30000, 100},
    };
    for (const auto& c : cases) {
        auto t = db_sync_resolve_timings(c.o, "https://api");
        EXPECT_EQ(t.read_delay_ms, c.read);
        EXPECT_EQ(t.write_delay_ms, c.write);
        EXPECT_EQ(t.retry_delay_ms, c.retry);
        EXPECT_EQ(t.write_batch_limit, c.limit);
    }
}

TEST(SyncSchedulingValues, BackendUrlTimeTextAndTickLogLines) {
    auto api = []() -> Result<std::string> { return std::string("https://api.example"); };
    EXPECT_EQ(MUST(db_sync_normalize_backend_url("  https://sync.example///  ", api)), "https://sync.example");
    // Once blanks and trailing slashes are trimmed nothing is left, so the API address is used
    // instead. When that lookup fails, as in the next case, its error is passed on.
    EXPECT_EQ(MUST(db_sync_normalize_backend_url(" // ", api)), "https://api.example");
    auto broken = []() -> Result<std::string> { return fail("MERIVANE_API_URL is invalid"); };
    EXPECT_EQ(db_sync_normalize_backend_url("", broken).error().render(), "MERIVANE_API_URL is invalid");

    // The last three digits of the count, 123, are the milliseconds and appear after the seconds.
    EXPECT_EQ(db_sync_utc_text(std::chrono::system_clock::time_point(std::chrono::milliseconds(1738311302123))),
              "2025-01-31T08:15:02.123Z");

    struct Case {
        DbSyncTickOutput output;
        std::optional<std::string> line;
    };
    // A Sent or Idle output with neither delay nor message gives no line. When one of the two is
    // set a line is written, and the absent one prints as "none".
    const Case cases[] = {
        {{std::nullopt, std::nullopt, DbSyncTickStatus::Sent}, std::nullopt},
        {{std::nullopt, std::nullopt, DbSyncTickStatus::Idle}, std::nullopt},
        {{std::nullopt, "3 rows", DbSyncTickStatus::Applied}, "read tick output: status=Applied, nextDelayMs=none, message=3 rows"},
        {{2500, std::nullopt, DbSyncTickStatus::RetryableFailure},
         "read tick output: status=RetryableFailure, nextDelayMs=2500, message=none"},
    };
    for (const auto& c : cases) EXPECT_EQ(db_sync_tick_output_text("read", c.output), c.line);
}

} // namespace
} // namespace merivane::db
