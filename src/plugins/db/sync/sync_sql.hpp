#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/db/worker/sql_executor.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

// The statement calls of server sync, on the worker's connection or inside an open transaction
// (`DbSqlExecutor` is either), each failure under its sync text; and the row helpers.
// Worker thread only.
namespace merivane::db {

inline constexpr const char* kSyncQueryFailed = "failed to query sync SQL";
inline constexpr const char* kSyncExecuteFailed = "failed to execute sync SQL";
inline constexpr const char* kSyncSetLocalFailed = "failed to set sync SQL local";
inline constexpr const char* kSyncRowNotObject = "sync shape state row must be object";

inline constexpr const char* kSettingSyncing = "electric.syncing";
inline constexpr const char* kSettingOwnEcho = "electric.own_echo";
inline constexpr const char* kSettingBypass = "electric.bypass_triggers";

using SyncSql = DbSqlExecutor;

Result<Rows> sync_sql_query_rows(SyncSql& sql, std::string_view statement, const std::vector<Json>& params = {});
Result<> sync_sql_execute(SyncSql& sql, std::string_view statement, const std::vector<Json>& params = {});
// A statement of `sync_sql_run_together`; `reads` chooses its failure text ("failed to query sync
// SQL", else "failed to execute sync SQL").
struct SyncStatement {
    std::string_view sql;
    std::vector<Json> params = {};
    bool reads = false;
};
// The statements in one round trip, in order, each prepared: the rows of each; the first failure
// under its statement's text, after which none of the rest runs.
Result<std::vector<Rows>> sync_sql_run_together(SyncSql& sql, std::vector<SyncStatement> statements);
Result<std::optional<Json>> sync_sql_query(SyncSql& sql, std::string_view statement, const std::vector<Json>& params = {});
// True only when the first row's first column (key order) is JSON true.
Result<bool> sync_sql_query_flag(SyncSql& sql, std::string_view statement, const std::vector<Json>& params = {});
// The first row's first column (key order) when it is a text.
Result<std::optional<std::string>> sync_sql_query_text(SyncSql& sql, std::string_view statement,
                                                       const std::vector<Json>& params = {});
Result<> sync_sql_set_local(SyncSql& sql, const std::string& name, bool value);

// The text of a string field, or "missing or invalid string field <name>".
Result<std::string> row_string_field(const Json& row, std::string_view name);
// A non-empty text; nothing otherwise.
std::optional<std::string> json_string_value(const Json* value);
std::optional<std::string> json_string_value(const Json& object, std::string_view name);
// JSON true, or "t", "T", "true", "TRUE".
bool json_value_is_true(const Json* value);
bool json_field_is_true(const Json& object, std::string_view name);
// Compact JSON text with object keys in ascending byte order at every depth.
std::string json_canonical_text(const Json& value);
// A text as its JSON string, appended: plain printable ASCII is quoted as it is, anything else goes
// through the serializer (escapes, and its refusal of invalid UTF-8).
void sync_append_json_string(const std::string& text, std::string& out);
// "sha256:" and the hex digest of the canonical text.
std::string sync_digest(const Json& value);
// "sha256:" and the hex digest of a text.
std::string sync_text_digest(std::string_view text);
// The pk hash of a row id: the digest of {"id": id}.
std::string sync_row_pk_hash(const std::string& id);
// A stored JSON column: a text is parsed, anything else taken as it is.
Result<Json> parse_stored_json(const Json& value);

} // namespace merivane::db
