#pragma once

#include <string>

#include "commands/command_registry.hpp"
#include "plugins/db/state/db_state.hpp"
#include "types/db/db_command_records.hpp"

// The read commands of the pages that run one query on the database worker: canvas app previews,
// usage statistics and the global search. Each moves its argument unchecked into one worker
// request and records the outcome in the state's last error. The functions wait for the reply
// (blocking); the registered bodies answer from the worker without holding a thread.
namespace merivane::db {

Result<types::CanvasAppPreviewsByContextOutput> query_canvas_app_previews_by_context(
    const DbState& state, types::args::CanvasAppPreviewsByContextInput input);
Result<types::CanvasAppUsageStatsResult> query_canvas_app_usage_stats(const DbState& state, std::string context_id);
Result<types::DbGlobalSearchOutput> query_global_search(const DbState& state, types::args::DbGlobalSearchInput input);

// Registers the three bodies; a failure answers the page with the error rendered in full as a string.
void register_query_commands(commands::CommandRegistry& registry);

} // namespace merivane::db
