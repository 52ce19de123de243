#pragma once

#include <optional>
#include <string>

#include "plugins/db/sync/catalogue.hpp"
#include "plugins/db/sync/echo/echo_match.hpp"
#include "plugins/db/sync/sync_sql.hpp"

// Writing one server row into its local table, and the reads the delete rules share. Worker
// thread, inside the shape apply transaction.
namespace merivane::db {

inline constexpr std::string_view kRowApplied = "applied";
inline constexpr std::string_view kRowDeferred = "deferred";
inline constexpr std::string_view kRowSkipped = "skipped";
inline constexpr std::string_view kRowReady = "ready";

// `open_mutations` false: the caller knows that the user has no open outbox mutation of the table,
// so the lookups of pending local writes are answered without a statement.
Result<std::string> apply_shape_row(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                                    const Json& row, const std::optional<EchoMatch>& echo, bool open_mutations = true);
Result<> write_shape_row(SyncSql& sql, const std::string& user_id, const SyncTableDef& table, const Json& row);
// The local row of `id` among the user's rows (a row of another owner is not seen).
Result<std::optional<Json>> load_local_sync_row(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                                                const std::string& id);
Result<std::optional<Json>> load_parent_context(SyncSql& sql, const std::string& context_id);
Result<bool> row_updated_after(SyncSql& sql, const Json& row, const std::string& timestamp);

// The table rules: "ready", "deferred", "skipped" or a failure.
Result<std::string> check_table_rules(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                                      const Json& row);
Result<> check_group_context_unchanged(SyncSql& sql, const Json& row);
Result<> check_group_color(const Json& row);
Result<std::string> check_split_members(SyncSql& sql, const Json& row);
Result<std::string> check_group_membership(SyncSql& sql, const Json& row);
Result<std::string> check_usage_event_row(SyncSql& sql, const SyncTableDef& table, const Json& row);

} // namespace merivane::db
