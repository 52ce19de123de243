/*
 * Packs three read queries into work items for the database worker. Building one touches no
 * database; the query runs when the worker calls the closure with its session, through that
 * session's executor.
 */
#include "plugins/db/worker/query_requests.hpp"

#include "plugins/db/queries/canvas_usage.hpp"
#include "plugins/db/queries/search/result.hpp"
#include "plugins/db/queries/search_history.hpp"
#include "plugins/db/worker/worker_session.hpp"

namespace merivane::db {

DbWork<types::CanvasAppPreviewsByContextOutput> db_worker_canvas_app_previews(
    types::args::CanvasAppPreviewsByContextInput input) {
    // The closure owns its input, since it may run after the caller has returned. A failed query
    // leaves through TRY, before the output is built.
    return [input = std::move(input)](DbWorkerSession& session) -> Result<types::CanvasAppPreviewsByContextOutput> {
        return types::CanvasAppPreviewsByContextOutput{TRY(db_query_canvas_app_previews(session.executor(), input))};
    };
}

DbWork<types::DbGlobalSearchOutput> db_worker_global_search(types::args::DbGlobalSearchInput input) {
    return [input = std::move(input)](DbWorkerSession& session) { return db_global_search(session.executor(), input); };
}

DbWork<types::CanvasAppUsageStatsResult> db_worker_canvas_app_usage_stats(std::string context_id) {
    return [id = std::move(context_id)](DbWorkerSession& session) {
        return canvas_app_usage_stats_query(session.executor(), id);
    };
}

} // namespace merivane::db
