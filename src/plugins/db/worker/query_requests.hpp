#pragma once

#include <string>

#include "plugins/db/worker/client.hpp"
#include "types/db/db_command_records.hpp"

// The worker's read requests of the query commands: previews, global search and usage
// statistics. Each takes its payload unchecked and runs the query on the worker's connection.
namespace merivane::db {

DbWork<types::CanvasAppPreviewsByContextOutput> db_worker_canvas_app_previews(
    types::args::CanvasAppPreviewsByContextInput input);
DbWork<types::DbGlobalSearchOutput> db_worker_global_search(types::args::DbGlobalSearchInput input);
DbWork<types::CanvasAppUsageStatsResult> db_worker_canvas_app_usage_stats(std::string context_id);

} // namespace merivane::db
