#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/db/worker/sql_executor.hpp"
#include "types/db/db_events.hpp"

namespace merivane::db {

// The current rows of the snapshot pool (only "pool.appState"). Worker thread.
Result<std::vector<types::events::DbLiveRow>> db_live_pool_snapshot_query(DbSqlExecutor& sql, std::string_view name);

// The current rows of a change pool as change objects ("__op__": "INSERT", no source). Names
// match exactly. Unscoped pools ignore `context_id`; owner-scoped pools read it as the owner's
// user id (absent: the anonymous owner) and answer nothing unless that owner is the signed-in
// one; context-scoped pools require it and answer only a live context of the signed-in user.
Result<std::vector<types::events::DbLiveRow>> db_live_pool_changes_query(DbSqlExecutor& sql, std::string_view name,
                                                                         const std::optional<std::string>& context_id);

} // namespace merivane::db
