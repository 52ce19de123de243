/*
 * Offers three read queries in two forms: functions that wait for the worker's reply, and command
 * bodies whose answer follows later. Both forms pair the same request kind with a job from the
 * same `db_worker_` function, so a change to a query's kind or job belongs in both. Results and
 * failures are passed on without being inspected here.
 */
#include "plugins/db/commands/query_commands.hpp"

#include "commands/command_wrapper.hpp"
#include "plugins/db/commands/worker_reply.hpp"
#include "plugins/db/db_rows.hpp"
#include "plugins/db/worker/query_requests.hpp"
#include "plugins/db/worker/worker_session.hpp"
#include "types/db/row_reader.hpp"

namespace merivane::db {

using commands::CommandContext;
using commands::CommandResult;

// `db_worker_canvas_app_previews` takes over the input and builds the job; `db_state_call` then
// has the worker run it and waits for the result.
Result<types::CanvasAppPreviewsByContextOutput> query_canvas_app_previews_by_context(
    const DbState& state, types::args::CanvasAppPreviewsByContextInput input) {
    return db_state_call<types::CanvasAppPreviewsByContextOutput>(state, DbWorkerRequestKind::canvas_app_previews,
                                                                 db_worker_canvas_app_previews(std::move(input)));
}

// The id is taken by value and moved into the job, so the job does not depend on the caller's
// string.
Result<types::CanvasAppUsageStatsResult> query_canvas_app_usage_stats(const DbState& state, std::string context_id) {
    return db_state_call<types::CanvasAppUsageStatsResult>(state, DbWorkerRequestKind::canvas_app_usage_stats,
                                                          db_worker_canvas_app_usage_stats(std::move(context_id)));
}

// The kind labels the request and the job does the work. Nothing here ties the two together, so
// they must be kept paired by hand.
Result<types::DbGlobalSearchOutput> query_global_search(const DbState& state, types::args::DbGlobalSearchInput input) {
    return db_state_call<types::DbGlobalSearchOutput>(state, DbWorkerRequestKind::global_search,
                                                     db_worker_global_search(std::move(input)));
}

// Each body answers from the worker (worker_reply.hpp), holding no thread while the query waits.
void register_query_commands(commands::CommandRegistry& registry) {
    // The handler captures nothing; its state and input arrive with each call, so one registration
    // serves them all.
    registry.add(commands::rows::db_query_canvas_app_previews_by_context,
                 [](const CommandContext& call, const DbState& state,
                    types::args::CanvasAppPreviewsByContextInput input) -> CommandResult<types::CanvasAppPreviewsByContextOutput> {
                     return reply_from_worker<types::CanvasAppPreviewsByContextOutput>(
                         call, state, DbWorkerRequestKind::canvas_app_previews, db_worker_canvas_app_previews(std::move(input)));
                 });
    registry.add(commands::rows::db_query_canvas_app_usage_stats,
                 [](const CommandContext& call, const DbState& state,
                    std::string context_id) -> CommandResult<types::CanvasAppUsageStatsResult> {
                     return reply_from_worker<types::CanvasAppUsageStatsResult>(
                         call, state, DbWorkerRequestKind::canvas_app_usage_stats,
                         db_worker_canvas_app_usage_stats(std::move(context_id)));
                 });
    registry.add(commands::rows::db_query_global_search,
                 [](const CommandContext& call, const DbState& state,
                    types::args::DbGlobalSearchInput input) -> CommandResult<types::DbGlobalSearchOutput> {
                     // What is returned here does not mean the search has run: its outcome reaches
                     // the page through `call`.
                     return reply_from_worker<types::DbGlobalSearchOutput>(call, state, DbWorkerRequestKind::global_search,
                                                                           db_worker_global_search(std::move(input)));
                 });
}

} // namespace merivane::db
