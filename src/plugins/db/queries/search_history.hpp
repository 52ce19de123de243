#pragma once

#include <string>
#include <vector>

#include "plugins/db/records/lenient_readers.hpp"
#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"
#include "types/db/db_command_records.hpp"

// Small read queries of a context: its canvas apps' preview icons and its search history. Each sees
// only live contexts of the current owner (a null owner being the signed-out workspace); another
// user's context yields nothing, not an error. Worker thread only.
namespace merivane::db {

inline constexpr std::int64_t kPreviewLimitDefault = 5;
inline constexpr std::int64_t kPreviewLimitMax = 50;
inline constexpr std::int64_t kLastSearchHistoryLimit = 10;
inline constexpr std::int64_t kRelevantHistoryLimit = 3;

// The context's live apps, most recently activated first (never activated ones first), then by id;
// at most `limit` clamped to 1..50, 5 without one.
Result<std::vector<types::CanvasAppPreview>> db_query_canvas_app_previews(
    DbSqlExecutor& sql, const types::args::CanvasAppPreviewsByContextInput& input);

// The context's newest 10 live history entries, newest first, ties by id descending.
Result<std::vector<SearchHistoryEntry>> db_query_last_search_history(DbSqlExecutor& sql, const std::string& context_id);

// Earlier queries of the context that match every token (as a substring, or a similar word), each
// distinct text once (its newest entry), best three by mean score, then newest. No tokens, no query.
Result<std::vector<std::string>> db_query_relevant_search_history(DbSqlExecutor& sql, const std::string& context_id,
                                                                  const std::vector<std::string>& tokens,
                                                                  bool include_archived);

} // namespace merivane::db
