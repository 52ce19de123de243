#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugins/db/records/file_browser_sort_preference.hpp"
#include "plugins/db/worker/worker_session.hpp"
#include "types/db/db_command_records.hpp"

namespace merivane::db {

using types::DbEmbeddedProbe;
using types::DbSyncBlockedMutationsStatus;

// The work of the worker's reading requests, run on the worker thread with the open session.
Result<DbEmbeddedProbe> db_worker_probe(DbWorkerSession& session);
Result<Rows> db_worker_readonly(DbWorkerSession& session, const std::string& sql, const std::vector<Json>& params);
Result<std::vector<FileBrowserSortPreference>> db_worker_file_browser_sort_preferences(DbWorkerSession& session);
Result<std::optional<std::string>> db_worker_current_user(DbWorkerSession& session);
Result<DbSyncBlockedMutationsStatus> db_worker_sync_blocked_mutations(DbWorkerSession& session);

// A count column: a positive integer as it is; anything else (missing, fractional, negative, null) 0.
std::int64_t db_count_value(const Json& row, const char* column);

} // namespace merivane::db
