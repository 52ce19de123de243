#pragma once

#include <string>
#include <vector>

#include "plugins/db/sync/catalogue.hpp"
#include "plugins/db/sync/sync_sql.hpp"

// Keeping a remotely deleted row (and what hangs on it) that still carries unconfirmed local
// work, queued to be sent again. Worker thread, inside the shape apply transaction.
namespace merivane::db {

enum class RestoreOutcome { NotRestored, Deferred, Prepared };

Result<RestoreOutcome> restore_after_remote_delete(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                                                   const std::string& row_id, bool unsynced);
Result<std::vector<std::string>> requeue_row_for_restore(SyncSql& sql, const std::string& user_id,
                                                         const SyncTableDef& table, const std::string& row_id);
Result<std::vector<std::string>> requeue_context_children(SyncSql& sql, const std::string& user_id,
                                                          const SyncTableDef& table, const std::string& context_id);
Result<> settle_outbox_for_restored_rows(SyncSql& sql, const std::string& user_id, std::string_view table_key,
                                         const std::vector<std::string>& row_ids);
std::string sql_text_array(std::span<const std::string_view> names);

} // namespace merivane::db
