/*
 * Turns scheduler settings, lane records and tick results into the timings, status reports and log
 * text that sync works with. The functions keep no state and take no lock, so a caller passing in
 * a live lane must already hold the lock that guards the scheduler state. Only the backend URL
 * fallback can fail, by passing on the result of the supplied callback.
 */
#include "plugins/db/state/sync_scheduler_state.hpp"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "types/db/db_command_records.hpp"

namespace merivane::db {

// The header's value-initialised tick status stands for Idle.
static_assert(DbSyncTickStatus{} == DbSyncTickStatus::Idle);

std::string_view db_sync_tick_status_log(DbSyncTickStatus status) {
    switch (status) {
    case DbSyncTickStatus::Idle: return "Idle";
    case DbSyncTickStatus::Applied: return "Applied";
    case DbSyncTickStatus::Sent: return "Sent";
    case DbSyncTickStatus::Aborted: return "Aborted";
    case DbSyncTickStatus::RetryableFailure: return "RetryableFailure";
    case DbSyncTickStatus::TerminalFailure: return "TerminalFailure";
    }
    // Reached only by a value outside the enumerators above. With no default case, the compiler
    // can warn when a new status is left out of the switch.
    return "Idle";
}

std::uint64_t db_sync_retry_delay(const std::optional<DbSyncTimingOverride>& o) {
    if (!o || !o->retry_delay_ms) return 30000;
    // For example, 200 becomes 1000 and 5000000 becomes 3600000.
    return std::clamp<std::uint64_t>(*o->retry_delay_ms, 1000, 3600000);
}

DbSyncTimings db_sync_resolve_timings(const std::optional<DbSyncTimingOverride>& o, std::string api_base_url) {
    DbSyncTimings t;
    // The override is kept as given, so its unclamped values stay readable beside the resolved
    // ones.
    t.timing_override = o;
    t.api_base_url = std::move(api_base_url);
    if (!o) return t;
    // The two lane delays have a floor but no ceiling: 20 becomes 100, while 500000 is kept.
    if (o->read_delay_ms) t.read_delay_ms = std::max<std::uint64_t>(*o->read_delay_ms, 100);
    if (o->write_delay_ms) t.write_delay_ms = std::max<std::uint64_t>(*o->write_delay_ms, 100);
    t.retry_delay_ms = db_sync_retry_delay(o);
    if (o->write_batch_limit) t.write_batch_limit = std::min<std::uint64_t>(*o->write_batch_limit, 1000);
    return t;
}

DbSchedulerTickStatus db_sync_lane_status(const DbSyncLaneState& lane) {
    return DbSchedulerTickStatus{lane.in_flight, lane.next_run_at, lane.last_run_at, lane.last_status, lane.last_message};
}

std::optional<std::string> db_sync_tick_output_text(std::string_view tick_name, const DbSyncTickOutput& output) {
    if (output.status == DbSyncTickStatus::Sent) return std::nullopt;
    // An Idle or Applied tick is logged only if it carries a message, otherwise a read lane
    // ticking every second would fill the log.
    if ((output.status == DbSyncTickStatus::Idle || output.status == DbSyncTickStatus::Applied) && !output.message)
        return std::nullopt;
    return fmt::format("{} tick output: status={}, nextDelayMs={}, message={}", tick_name,
                       db_sync_tick_status_log(output.status),
                       output.next_delay_ms ? std::to_string(*output.next_delay_ms) : std::string("none"),
                       output.message.value_or("none"));
}

Result<std::string> db_sync_normalize_backend_url(std::string_view configured,
                                                  const std::function<Result<std::string>()>& api_base_url) {
    // Unlike std::isspace, this set does not depend on the locale and accepts negative char
    // values.
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!configured.empty() && is_space(configured.front())) configured.remove_prefix(1);
    while (!configured.empty() && is_space(configured.back())) configured.remove_suffix(1);
    while (!configured.empty() && configured.back() == '/') configured.remove_suffix(1);
    // White space went first so that slashes before it are reached: "/api/ " becomes "/api", while
    // "/" alone ends up here.
    if (configured.empty()) return api_base_url();
    return std::string(configured);
}

std::string db_sync_utc_text(std::chrono::system_clock::time_point at) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(millis / 1000);
    long ms = static_cast<long>(millis % 1000);
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1 ms
    // gives secs 0 and ms -1, corrected to secs -1 and ms 999.
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec, ms);
}

} // namespace merivane::db
