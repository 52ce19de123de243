/*
 * Turns the handlers' SQL into executor calls. Most helpers hand a statement and its parameters to
 * db_query_cached and wrap a failure under a fixed message, and the existence checks reduce a
 * SELECT EXISTS to a bool through db_query_flag. A write into a context can travel with that check
 * as a two-step batch, or be handed over as the deferred last statement. Values travel as numbered
 * parameters; the SQL built here has only SqlName texts and placeholder numbers formatted into it.
 */
#include "plugins/db/mutations/statements.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace merivane::db {
namespace {

Error wrapped(std::string_view message, Error cause) { return Error::wrap(std::string(message), std::move(cause)); }

// SELECT EXISTS over a canvas item table joined to its live, owned context.
#define MERIVANE_CANVAS_ITEM_EXISTS(table)                                                                  \
    "SELECT EXISTS (SELECT 1 FROM " table " INNER JOIN context ON context.id = " table ".context_id "     \
    "WHERE " table ".id = $1::uuid AND " table ".deleted = false AND context.deleted = false "            \
    "AND context.user_id IS NOT DISTINCT FROM " MERIVANE_CURRENT_OWNER ") AS exists"

// IS NOT DISTINCT FROM counts two NULLs as equal, so while app_state holds no user, contexts whose
// user_id is NULL still match. A plain = would give NULL there and hide them.
constexpr PgLiteral kContextExists =
    "SELECT EXISTS (SELECT 1 FROM context WHERE id = $1::uuid AND deleted = false "
    "AND user_id IS NOT DISTINCT FROM " MERIVANE_CURRENT_OWNER ") AS exists";
constexpr std::string_view kAppExists = MERIVANE_CANVAS_ITEM_EXISTS("canvas_app");
constexpr std::string_view kFileExists = MERIVANE_CANVAS_ITEM_EXISTS("canvas_file");
constexpr std::string_view kNoteExists = MERIVANE_CANVAS_ITEM_EXISTS("canvas_note");
constexpr std::string_view kSplitExists = MERIVANE_CANVAS_ITEM_EXISTS("canvas_split");
// $1 is the context and $2 the app. Both are UUIDs, so ids passed in the wrong order would still
// parse and just give false.
constexpr std::string_view kAppInContextExists =
    "SELECT EXISTS (SELECT 1 FROM canvas_app INNER JOIN context ON context.id = canvas_app.context_id "
    "WHERE canvas_app.id = $2::uuid AND canvas_app.context_id = $1::uuid AND canvas_app.deleted = false "
    "AND context.deleted = false AND context.user_id IS NOT DISTINCT FROM " MERIVANE_CURRENT_OWNER ") AS exists";

#undef MERIVANE_CANVAS_ITEM_EXISTS

// The pointer refers into `rows`, which must outlive it. It is null for no row, a row that is not
// an object, or an object without columns.
const Json* only_column(const Rows& rows) {
    if (rows.empty() || !rows[0].is_object() || rows[0].empty()) return nullptr;
    return &rows[0].begin().value();
}

// An absent value still takes its place in the parameter list as JSON null, so the later $n keep
// their numbers.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

} // namespace

Result<> db_execute_mutation_sql(DbSqlExecutor& tx, std::string_view sql, const std::vector<Json>& params) {
    if (auto r = tx.db_query_cached(sql, params); !r) return fail(wrapped(kMutationSqlFailed, std::move(r).error()));
    return {};
}

Result<> db_execute_in_live_context(DbSqlExecutor& tx, const std::string& context_id, PgText sql, PgParams params) {
    std::vector<PgStep> steps;
    steps.reserve(2);
    // The order is fixed: below, rows.at(0) is read as the answer of the check and failed_step 1
    // as a failure of the write.
    steps.emplace_back(kContextExists, PgParams{context_id}, true, kExistenceQueryFailed);
    steps.emplace_back(std::move(sql), std::move(params), true, kMutationSqlFailed);
    auto out = tx.db_query_cached_together(std::move(steps));
    // The check always gives one row once it ran; without it nothing reached the server (a
    // parameter refused before sending), and that refusal is the answer.
    if (out.error && (out.failed_step != 1 || out.rows.at(0).empty())) return fail(std::move(*out.error));
    // The context's state is judged before the write's own error. When the write fails at step 1
    // and the check gave false, the caller hears that the context is missing, not the error of the
    // write.
    const Json* live = only_column(out.rows.at(0));
    if (live == nullptr || !live->is_boolean() || !live->get<bool>())
        return fail(fmt::format("context {} is missing or unavailable", context_id));
    if (out.error) return fail(std::move(*out.error));
    return {};
}

Result<> db_execute_last_in_live_context(DbSqlExecutor& tx, const std::string& context_id, PgText sql, PgText checked_sql,
                                         const std::function<PgParams()>& params) {
    // The capacity covers this statement and kStepsAfterLast more, so that many can be appended
    // without moving the vector.
    std::vector<PgStep> last;
    last.reserve(1 + DbSqlExecutor::kStepsAfterLast);
    last.emplace_back(std::move(checked_sql), params(), true, kMutationSqlFailed);
    // Success here means the statement was accepted, not that it has run; a later failure of it
    // cannot show in this result. The handler must therefore have nothing left to do that depends
    // on it.
    if (tx.db_defer_last(std::move(last))) return {};
    // The first parameters were moved into `last`, so params() is called again and has to give the
    // same values each time.
    return db_execute_in_live_context(tx, context_id, std::move(sql), params());
}

Result<bool> db_execute_mutation_returning(DbSqlExecutor& tx, std::string_view sql, const std::vector<Json>& params) {
    auto rows = tx.db_query_cached(sql, params);
    if (!rows) return fail(wrapped(kMutationSqlFailed, std::move(rows).error()));
    // No row is a success carrying false, which lets the caller tell a statement that matched
    // nothing from one that failed.
    return !rows->empty();
}

Result<bool> db_query_flag(DbSqlExecutor& tx, std::string_view sql, const std::vector<Json>& params) {
    auto rows = tx.db_query_cached(sql, params);
    if (!rows) return fail(wrapped(kExistenceQueryFailed, std::move(rows).error()));
    const Json* v = only_column(*rows);
    return v != nullptr && v->is_boolean() && v->get<bool>();
}

Result<std::optional<std::string>> db_query_string_value(DbSqlExecutor& tx, std::string_view sql,
                                                         const std::vector<Json>& params) {
    auto rows = tx.db_query_cached(sql, params);
    if (!rows) return fail(wrapped(kStringValueQueryFailed, std::move(rows).error()));
    const Json* v = only_column(*rows);
    // A NULL column and a missing row both end up as none, while an empty text comes back as an
    // empty string.
    if (v == nullptr || !v->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(v->get<std::string>());
}

Result<bool> db_exists(DbSqlExecutor& tx, const std::string& context_id) {
    return db_query_flag(tx, kContextExists, {context_id});
}
Result<bool> db_canvas_app_exists(DbSqlExecutor& tx, const std::string& app_id) {
    return db_query_flag(tx, kAppExists, {app_id});
}
Result<bool> db_canvas_file_exists(DbSqlExecutor& tx, const std::string& file_id) {
    return db_query_flag(tx, kFileExists, {file_id});
}
Result<bool> db_canvas_note_exists(DbSqlExecutor& tx, const std::string& note_id) {
    return db_query_flag(tx, kNoteExists, {note_id});
}
Result<bool> db_canvas_split_exists(DbSqlExecutor& tx, const std::string& split_id) {
    return db_query_flag(tx, kSplitExists, {split_id});
}
Result<bool> db_context_canvas_app_exists(DbSqlExecutor& tx, const std::string& context_id,
                                          const std::string& app_id) {
    return db_query_flag(tx, kAppInContextExists, {context_id, app_id});
}

Result<> touch_canvas_app_last_activated(DbSqlExecutor& tx, const std::string& app_id) {
    // GREATEST skips NULL, so an app never activated before gets now(), and a stored time ahead of
    // now() is kept.
    return db_execute_mutation_sql(
        tx, "UPDATE canvas_app SET last_activated_at = GREATEST(last_activated_at, now()) "
            "WHERE id = $1::uuid AND deleted = false",
        {app_id});
}

Result<> context_runtime_set_active_view(DbSqlExecutor& tx, const std::string& context_id,
                                         const std::optional<std::string>& split_id,
                                         const std::optional<std::string>& solo_app_id,
                                         const std::optional<std::string>& solo_side) {
    // All three view columns are overwritten on conflict, with NULL for an absent argument:
    // setting a split also clears the solo app and its side. The combination is not checked here.
    return db_execute_mutation_sql(
        tx,
        "INSERT INTO context_runtime (id, active_split_id, active_solo_app_id, active_solo_side) "
        "VALUES ($1::uuid, $2::uuid, $3::uuid, $4) ON CONFLICT (id) DO UPDATE SET "
        "active_split_id = excluded.active_split_id, active_solo_app_id = excluded.active_solo_app_id, "
        "active_solo_side = excluded.active_solo_side",
        {context_id, optional_text(split_id), optional_text(solo_app_id), optional_text(solo_side)});
}

// Both vectors grow together, because the column at index k is later paired with parameter $k+1.
void sql_update_set_push(SqlUpdateSet& set, SqlName column, Json value) {
    set.columns.push_back(column);
    set.params.push_back(std::move(value));
}

Result<> db_update_entity_columns(DbSqlExecutor& tx, SqlName table, const SqlUpdateSet& set, const std::string& id) {
    // Without this return the text would have nothing between SET and WHERE, which is a syntax
    // error.
    if (set.empty()) return {};
    std::string assignments;
    for (std::size_t k = 0; k < set.columns.size(); ++k) {
        if (k > 0) assignments += ", ";
        // With two columns this gives "a = $1, b = $2", and the id below becomes $3.
        assignments += fmt::format("{} = ${}", set.columns[k].text(), k + 1);
    }
    const std::string sql = fmt::format("UPDATE {} SET {} WHERE id = ${}::uuid AND deleted = false", table.text(),
                                        assignments, set.columns.size() + 1);
    std::vector<Json> params = set.params;
    // The id has to come last, since the WHERE clause numbers it one past the columns.
    params.emplace_back(id);
    return db_execute_mutation_sql(tx, sql, params);
}

std::vector<std::string> sql_uuid_placeholders(std::size_t base, std::size_t start, std::size_t end) {
    std::vector<std::string> out;
    // Base 3 with the range 0 to 2 gives $3 and $4; an empty range gives no entries.
    for (std::size_t i = start; i < end; ++i) out.push_back(fmt::format("${}::uuid", base + i));
    return out;
}

std::vector<std::string> sql_param_placeholders(std::size_t start, std::size_t end) {
    std::vector<std::string> out;
    // The range 0 to 3 gives $2, $3 and $4.
    for (std::size_t i = start; i < end; ++i) out.push_back(fmt::format("${}::uuid", i + 2));
    return out;
}

std::string sql_uuid_placeholder_list(std::size_t first, std::size_t count) {
    // For first 2 and count 3 the text is "$2::uuid, $3::uuid, $4::uuid". A count of zero leaves
    // nothing to put inside IN (), which PostgreSQL refuses, so callers need to handle an empty
    // list themselves.
    return fmt::format("{}", fmt::join(sql_uuid_placeholders(first, 0, count), ", "));
}

} // namespace merivane::db
