#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/db/worker/sql_executor.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

// The statement helpers every mutation handler shares: wrappers that give database failures their
// fixed messages, the owner-scoped existence checks, the partial-update builder and placeholder
// lists. Ownership is never passed in: each check reads the current owner from app_state row 1
// inside its own statement, in the caller's transaction. Worker thread only.
namespace merivane::db {

// A table or column name written in the program's code. The constructor is consteval, so a text
// that arrives at run time can never become part of the SQL.
class SqlName {
public:
    template <std::size_t N>
    consteval SqlName(const char (&text)[N]) : text_(text, N - 1) {}
    constexpr std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

inline constexpr PgLiteral kMutationSqlFailed = "failed to execute embedded DB mutation SQL";
inline constexpr PgLiteral kExistenceQueryFailed = "failed to query embedded DB existence";
inline constexpr PgLiteral kStringValueQueryFailed = "failed to query embedded DB string value";

// The owner rule as it appears inside statements.
#define MERIVANE_CURRENT_OWNER "(SELECT last_authenticated_user_id FROM app_state WHERE id = 1)"

// Runs a statement and discards its rows; failure: kMutationSqlFailed with the engine's error.
Result<> db_execute_mutation_sql(DbSqlExecutor& tx, std::string_view sql, const std::vector<Json>& params);
// The check that `context_id` is live and the current owner's (as `db_exists`) and a statement
// writing into it, in one round trip: fails "context <id> is missing or unavailable" when it is
// not (whatever the statement did is undone with the failed write), else as
// `db_execute_mutation_sql`.
Result<> db_execute_in_live_context(DbSqlExecutor& tx, const std::string& context_id, PgText sql, PgParams params);
// A condition true when the context whose id is the parameter `param` is live and the current
// owner's (as `db_exists`), failing its statement otherwise (`meta.write_needs_its_steps`).
#define MERIVANE_LIVE_CONTEXT_OR_STEPS(param)                                                          \
    "CASE WHEN EXISTS (SELECT 1 FROM context WHERE id = " param "::uuid AND deleted = false "          \
    "AND user_id IS NOT DISTINCT FROM " MERIVANE_CURRENT_OWNER ") THEN true ELSE meta.write_needs_its_steps() END"
// The same as a handler's last statement: where the executor can send it with the end of the write
// (`DbSqlExecutor::db_defer_last`), `checked_sql` goes there: the statement writing only under
// MERIVANE_LIVE_CONTEXT_OR_STEPS, checked before its first row, so that a context that is not live
// fails it and the write runs again step by step to answer as above; elsewhere it is
// `db_execute_in_live_context` with `sql`. `params` makes the parameters for the statement that
// runs (a second time when the executor does not take it as the last).
Result<> db_execute_last_in_live_context(DbSqlExecutor& tx, const std::string& context_id, PgText sql, PgText checked_sql,
                                         const std::function<PgParams()>& params);

// `db_execute_mutation_sql` for a statement with RETURNING: true when it returned a row.
Result<bool> db_execute_mutation_returning(DbSqlExecutor& tx, std::string_view sql, const std::vector<Json>& params);

// The first row's only column when it is a boolean, else false (also with no row); failure:
// kExistenceQueryFailed with the engine's error.
Result<bool> db_query_flag(DbSqlExecutor& tx, std::string_view sql, const std::vector<Json>& params);

// The first row's only column when it is a text, else none; failure: kStringValueQueryFailed.
Result<std::optional<std::string>> db_query_string_value(DbSqlExecutor& tx, std::string_view sql,
                                                         const std::vector<Json>& params);

// Existence within the owner scope: the row is live and its context (the context itself for
// `db_exists`) is live and the current owner's. Another owner's row gives false, like a missing
// one; a text that is not a UUID fails in the statement.
Result<bool> db_exists(DbSqlExecutor& tx, const std::string& context_id);
Result<bool> db_canvas_app_exists(DbSqlExecutor& tx, const std::string& app_id);
Result<bool> db_canvas_file_exists(DbSqlExecutor& tx, const std::string& file_id);
Result<bool> db_canvas_note_exists(DbSqlExecutor& tx, const std::string& note_id);
Result<bool> db_canvas_split_exists(DbSqlExecutor& tx, const std::string& split_id);
// The app exists as above and lies in `context_id`.
Result<bool> db_context_canvas_app_exists(DbSqlExecutor& tx, const std::string& context_id,
                                          const std::string& app_id);

// Raises the app's last_activated_at to now (never backwards); a missing app changes nothing.
Result<> touch_canvas_app_last_activated(DbSqlExecutor& tx, const std::string& app_id);

// Upserts the context's active view: a split, or a solo app with its side, or nothing.
Result<> context_runtime_set_active_view(DbSqlExecutor& tx, const std::string& context_id,
                                         const std::optional<std::string>& split_id,
                                         const std::optional<std::string>& solo_app_id,
                                         const std::optional<std::string>& solo_side);

// Columns and values of a partial update, in push order.
struct SqlUpdateSet {
    std::vector<SqlName> columns;
    std::vector<Json> params;
    bool empty() const { return columns.empty(); }
};
void sql_update_set_push(SqlUpdateSet& set, SqlName column, Json value);

// UPDATE <table> SET c1 = $1, ..., cn = $n WHERE id = $n+1::uuid AND deleted = false; nothing runs
// for an empty set. A missing or deleted row changes nothing and is no error.
Result<> db_update_entity_columns(DbSqlExecutor& tx, SqlName table, const SqlUpdateSet& set, const std::string& id);

// "$b::uuid, $b+1::uuid, ..." for `count` placeholders from `first`; empty for none.
std::string sql_uuid_placeholder_list(std::size_t first, std::size_t count);
// "$n::uuid" for n = base + start .. base + end - 1.
std::vector<std::string> sql_uuid_placeholders(std::size_t base, std::size_t start, std::size_t end);
// "$n::uuid" for n = index + 2, index in start .. end - 1 (statements whose $1 is taken).
std::vector<std::string> sql_param_placeholders(std::size_t start, std::size_t end);

} // namespace merivane::db
