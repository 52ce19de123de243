#pragma once

#include <string>

#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"
#include "types/args/mutation_canvas.hpp"
#include "types/args/mutation_context.hpp"
#include "types/args/mutation_groups.hpp"

// A context's runtime view and notification mute, its canvas stage and the global search history.
// Worker thread only, inside the caller's mutation transaction.
namespace merivane::db {

// Lifts the context's notification mute when its last visit lies more than 8 hours back; callers
// run it before they stamp last_visit_at, so the test sees the previous visit.
Result<> unmute_context_notifications(DbSqlExecutor& tx, const std::string& context_id);

Result<> context_runtime_activate_split(DbSqlExecutor& tx, const types::args::ContextRuntimeActivateSplitArgs& args);
Result<> context_runtime_activate_solo(DbSqlExecutor& tx, const types::args::ContextRuntimeActivateSoloArgs& args);
Result<> context_runtime_clear_active(DbSqlExecutor& tx, const types::args::ContextIdMutationArgs& args);
Result<> context_runtime_set_notifications_muted(DbSqlExecutor& tx,
                                                 const types::args::ContextRuntimeSetNotificationsMutedArgs& args);
Result<> stage_upsert(DbSqlExecutor& tx, const types::args::StageUpsertArgs& args);
Result<> search_history_record(DbSqlExecutor& tx, const types::args::SearchQueryHistoryRecordArgs& args);

} // namespace merivane::db
