#pragma once

// Typed rows of the commands of the embedded database.
//
// A new asynchronous query takes at most five files:
// 1. its ROW line below, and the declaration of a result record of its own above; `.at(n)` only
//    for a fixed place among the pages' bindings (a row without one follows the placed rows);
// 2. that record and its MERIVANE_DESCRIBE in types/db/db_command_records.hpp,
// 3. and its entry in a MERIVANE_WIRE_INSTANTIATE line of types/db/db_codecs_*.cpp;
// 4. its body in plugins/db/commands/query_commands.cpp, which offers the statement to the worker
//    and answers from it, holding no thread; the request is named by the row:
//
//      registry.add(commands::rows::db_query_x, [](const CommandContext& call, const DbState& state,
//                                                  std::string id) -> CommandResult<std::vector<types::X>> {
//          return reply_from_worker<std::vector<types::X>>(
//              call, state, DbWorkerRequestKind::of(commands::rows::db_query_x),
//              [id = std::move(id)](DbWorkerSession& session) -> Result<std::vector<types::X>> {
//                  auto rows = TRY(session.executor().db_query(kXSql, {Json(id)}));
//                  return types::read_rows<types::X>(std::move(rows), "failed to decode x");
//              });
//      });
//
// 5. its test; then scripts/refresh-catalogue rewrites the printed catalogue and the arm table.
// A query on records that exist needs neither 2 nor 3.

#include "commands/rows/docs.hpp"
#include "commands/rows/row_types.hpp"

namespace merivane::types {
struct FileBrowserSortPreference;
}

namespace merivane::commands::rows {

// clang-format off
#define MERIVANE_DB_ROWS(ROW) \
    /* The bindings declare "nothing, or an error text"; the body answers with the mutation's value. */ \
    ROW(db_execute_mutation, async_command("db_execute_mutation", state<db::DbState>("state"), state<auth::AuthState>("authState"), arg::of<types::args::ExecuteMutationInput>("input")).returns<Json>("the mutation's JSON value, or null", Failure::Text).declares<Outcome<void, TextFailure>>().at(13)) \
    ROW(db_query_canvas_app_previews_by_context, async_command("db_query_canvas_app_previews_by_context", state<db::DbState>("state"), arg::of<types::args::CanvasAppPreviewsByContextInput>("input")).returns<types::CanvasAppPreviewsByContextOutput>("record CanvasAppPreviewsByContextOutput", Failure::Text).at(14)) \
    ROW(db_query_global_search, async_command("db_query_global_search", state<db::DbState>("state"), arg::of<types::args::DbGlobalSearchInput>("input")).returns<types::DbGlobalSearchOutput>("record DbGlobalSearchOutput", Failure::Text).at(15)) \
    ROW(db_query_file_browser_sort_preferences, async_command("db_query_file_browser_sort_preferences", state<db::DbState>("state")).returns<std::vector<types::FileBrowserSortPreference>>("list of FileBrowserSortPreference", Failure::Text).at(16)) \
    ROW(db_query_last_search_history_entries, async_command("db_query_last_search_history_entries", state<db::DbState>("state"), arg::of<std::string>("contextId")).returns<std::vector<types::SearchHistoryEntry>>("list of SearchHistoryEntry", Failure::Text).at(17)) \
    ROW(db_query_canvas_app_usage_stats, async_command("db_query_canvas_app_usage_stats", state<db::DbState>("state"), arg::of<std::string>("contextId")).returns<types::CanvasAppUsageStatsResult>("record CanvasAppUsageStatsResult", Failure::Text).at(18)) \
    ROW(db_remove_cef_profile_with_cleanup, async_command("db_remove_cef_profile_with_cleanup", state<db::DbState>("state"), arg::of<std::string>("profileId")).returns<void>("null", Failure::Text).at(19)) \
    ROW(db_remove_context_with_cef_cleanup, async_command("db_remove_context_with_cef_cleanup", state<db::DbState>("state"), arg::of<std::string>("contextId")).returns<void>("null", Failure::Text).at(20)) \
    ROW(db_subscribe_pool_changes, async_command("db_subscribe_pool_changes", state<db::DbState>("state"), arg::of<types::args::SubscribePoolChangesInput>("input")).returns<types::SubscribePoolChangesOutput>("record SubscribePoolChangesOutput", Failure::Text).at(21)) \
    ROW(db_subscribe_pool_snapshot, async_command("db_subscribe_pool_snapshot", state<db::DbState>("state"), arg::of<types::args::SubscribePoolSnapshotInput>("input")).returns<types::SubscribePoolSnapshotOutput>("record SubscribePoolSnapshotOutput", Failure::Text).at(22)) \
    ROW(get_db_embedded_status, async_command("get_db_embedded_status", state<db::DbState>("state")).returns<types::DbEmbeddedStatus>("record DbEmbeddedStatus", Failure::Text).at(23)) \
    ROW(probe_db_embedded, async_command("probe_db_embedded", state<db::DbState>("state")).returns<types::DbEmbeddedProbe>("record DbEmbeddedProbe", Failure::Text).at(24)) \
    ROW(switch_context_cef_profile, async_command("switch_context_cef_profile", state<db::DbState>("state"), arg::of<std::string>("contextId"), arg::of<std::string>("cefProfileId")).returns<std::vector<types::events::CloseBrowserTabResult>>("list of CloseBrowserTabResult", Failure::Text).doc(docs::switch_context_cef_profile).at(57))
MERIVANE_ROWS(db, MERIVANE_DB_ROWS)
// clang-format on

} // namespace merivane::commands::rows
