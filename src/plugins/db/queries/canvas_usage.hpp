#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/db/records/row_records.hpp"
#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"
#include "types/args/mutation_canvas.hpp"
#include "types/db/db_command_records.hpp"

// Canvas app usage: the per-context statistics read from the recorded 'open' events, and the two
// writers of those events. Worker thread only.
namespace merivane::db {

inline constexpr std::int64_t kUsageWindowSeconds = 432000; // 5 days
inline constexpr std::int64_t kRecentUseSeconds = 259200;   // 3 days
inline constexpr std::int64_t kContextEntryWindow = 5;

using UsageClock = std::chrono::sys_time<std::chrono::microseconds>;

// Statistics of a live context of the current owner at `now`: per visible app its opens since the
// earlier of 5 days ago and the context's 5th most recent entry, relative to the average app, and
// whether it went stale. The average and relative figures exist only once the context has 5
// entries, the first at least 5 days old. The id is answered in its lower-case hyphenated form.
Result<types::CanvasAppUsageStatsResult> canvas_app_usage_stats_query(DbSqlExecutor& sql, const std::string& context_id,
                                                                      UsageClock now);
// The same at the current time.
Result<types::CanvasAppUsageStatsResult> canvas_app_usage_stats_query(DbSqlExecutor& sql, const std::string& context_id);

std::vector<types::CanvasAppUsageStats> build_app_usage_stats(const std::vector<AppUsageFacts>& rows, bool established,
                                                              __int128 total, std::int64_t app_count, UsageClock now);

// The handler of "canvasAppUsage.record": one 'open' event of a live app of the current owner.
Result<> canvas_app_usage_record(DbSqlExecutor& tx, const types::args::CanvasAppUsageRecordArgs& args);

// One 'open' event of the context itself, stamped by the database clock.
Result<> insert_usage_event(DbSqlExecutor& tx, const std::string& context_id);

} // namespace merivane::db
