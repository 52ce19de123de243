#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace merivane::types {
// Declared in types/db/db_command_records.hpp.
enum class DbSyncTickStatus;
struct DbSchedulerTickStatus;
} // namespace merivane::types

namespace merivane::db {

using types::DbSyncTickStatus;
// "Idle", "Applied", ... as in logs.
std::string_view db_sync_tick_status_log(DbSyncTickStatus status);

enum class DbSyncLane { read, write };

struct DbSyncTimingOverride {
    std::optional<std::uint64_t> read_delay_ms;
    std::optional<std::uint64_t> write_delay_ms;
    std::optional<std::uint64_t> retry_delay_ms;
    std::optional<std::uint64_t> write_batch_limit;
};

// One lane (reads from the server, writes to it). A lane has at most one tick waiting and at most
// one running, and never both: a tick is scheduled only when neither is set, and the next one is
// scheduled when the running one finishes. So ticks of a lane never overlap and never pile up.
struct DbSyncLaneState {
    // The status report's wall-clock time; `deadline` is what the tick task waits on, on the
    // steady clock, so a clock change neither fires nor stalls it.
    std::optional<std::string> next_run_at; // UTC, RFC 3339 with milliseconds and "Z"
    std::optional<std::string> last_run_at;
    std::optional<std::string> last_message;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Bumped for each scheduled tick. A waiting task cannot be recalled, so moving a tick earlier
    // schedules a new one and bumps the token: the old task wakes, sees a stale token and does
    // nothing.
    std::uint64_t schedule_token = 0;
    bool in_flight = false;
    // A write asked for while the write tick runs: that tick may have missed it, so on an idle
    // finish the next one comes early instead of after the full delay.
    bool rerun_requested = false;
    std::optional<DbSyncTickStatus> last_status;
};

// The sync scheduler's bookkeeping, guarded by the lock that DbState keeps for it. Every decision
// is taken under that lock and the tick itself runs outside it, so the state is checked again
// when a tick begins and when it finishes.
struct DbSyncSchedulerState {
    std::optional<DbSyncTimingOverride> timing_override;
    DbSyncLaneState read;
    DbSyncLaneState write;
    // Bumped by start, stop and a terminal failure. Tasks and ticks carry the generation they
    // were made in; one from an earlier run (a stop and start while it slept or ran) is dropped,
    // so it neither runs nor schedules a successor into the new run.
    std::uint64_t generation = 0;
    bool running = false;
    // A terminal failure stops both lanes but keeps `running`: nothing is scheduled again until
    // a stop and a new start, so a failure that retrying cannot mend is not retried.
    bool halted = false;

    DbSyncLaneState& lane(DbSyncLane which) { return which == DbSyncLane::read ? read : write; }
};

// What a tick returns.
struct DbSyncTickOutput {
    std::optional<std::uint64_t> next_delay_ms;
    std::optional<std::string> message;
    DbSyncTickStatus status{}; // Idle
};

struct DbSyncTimings {
    std::uint64_t read_delay_ms = 1000;
    std::uint64_t write_delay_ms = 60000;
    std::uint64_t retry_delay_ms = 30000;
    std::uint64_t write_batch_limit = 100;
    std::optional<DbSyncTimingOverride> timing_override;
    std::string api_base_url;
};

// The report of one lane.
using types::DbSchedulerTickStatus;

// A tick the scheduler wants run: the tick task waits until `deadline`, then checks generation
// and token under the scheduler lock before it runs (the task itself comes with server sync).
struct DbSyncTickTask {
    DbSyncLane lane;
    std::uint64_t generation;
    std::uint64_t token;
    std::chrono::steady_clock::time_point deadline;
};

// The timing values: defaults, or the override's values clamped.
DbSyncTimings db_sync_resolve_timings(const std::optional<DbSyncTimingOverride>& timing_override, std::string api_base_url);
// The retry delay of the override alone (default 30000, clamped to 1000..3600000).
std::uint64_t db_sync_retry_delay(const std::optional<DbSyncTimingOverride>& timing_override);
DbSchedulerTickStatus db_sync_lane_status(const DbSyncLaneState& lane);
// The debug text of a tick's outcome, or nothing when that outcome is not logged.
std::optional<std::string> db_sync_tick_output_text(std::string_view tick_name, const DbSyncTickOutput& output);
// Trims white space and every trailing "/"; nothing left means the configured API base URL.
Result<std::string> db_sync_normalize_backend_url(std::string_view configured,
                                                  const std::function<Result<std::string>()>& api_base_url);
// UTC time in the form 2025-01-31T08:15:02.123Z.
std::string db_sync_utc_text(std::chrono::system_clock::time_point at);

} // namespace merivane::db
