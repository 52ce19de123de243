#include "plugins/db/worker/sql_executor.hpp"

#include "plugins/db/worker/parallel_readers.hpp"

#include <spdlog/spdlog.h>

namespace merivane::db {
namespace {
constexpr const char* kTransactionClosed = "transaction is already closed";

const Json* first_column(const Rows& rows) {
    if (rows.empty() || !rows[0].is_object() || rows[0].empty()) return nullptr;
    return &rows[0].begin().value(); // keys are held in sorted order
}
} // namespace

Result<> DbSqlExecutor::db_execute(std::string_view sql, const std::vector<Json>& params) {
    TRY(db_query(sql, params));
    return {};
}

Result<std::optional<Json>> DbSqlExecutor::db_query_optional_row(std::string_view sql, const std::vector<Json>& params) {
    auto rows = TRY(db_query(sql, params));
    if (rows.empty()) return std::optional<Json>();
    return std::optional<Json>(std::move(rows[0]));
}

Result<std::optional<std::string>> DbSqlExecutor::db_query_optional_text(std::string_view sql,
                                                                         const std::vector<Json>& params) {
    auto rows = TRY(db_query(sql, params));
    const Json* v = first_column(rows);
    if (v == nullptr || !v->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(v->get<std::string>());
}

Result<bool> DbSqlExecutor::db_query_bool(std::string_view sql, const std::vector<Json>& params) {
    auto rows = TRY(db_query(sql, params));
    const Json* v = first_column(rows);
    return v != nullptr && v->is_boolean() && v->get<bool>();
}

Result<> DbSqlExecutor::db_set_local_config(const std::string& name, const std::string& value) {
    TRY(db_query_cached("SELECT set_config($1, $2, true)", {name, value}));
    return {};
}

Result<Rows> ConnectionExecutor::db_query(std::string_view sql, const std::vector<Json>& params) {
    return conn_.query(sql, params);
}

Result<> ConnectionExecutor::db_exec_batch(std::string_view sql) { return conn_.exec_script(sql); }

Result<Rows> ConnectionExecutor::db_query_cached(std::string_view sql, const std::vector<Json>& params) {
    return conn_.query_prepared(sql, params);
}

Result<std::unique_ptr<DbTransaction>> DbTransaction::begin(PgConnection& conn, std::string_view begin_sql) {
    TRY(conn.exec_script(begin_sql));
    return std::unique_ptr<DbTransaction>(new DbTransaction(conn, "COMMIT", "ROLLBACK"));
}

Result<std::unique_ptr<DbTransaction>> DbTransaction::savepoint(PgConnection& conn) {
    TRY(conn.exec_script("SAVEPOINT merivane_write"));
    return std::unique_ptr<DbTransaction>(new DbTransaction(
        conn, "RELEASE SAVEPOINT merivane_write", "ROLLBACK TO SAVEPOINT merivane_write; RELEASE SAVEPOINT merivane_write"));
}

DbTransaction::~DbTransaction() {
    if (open_) {
        if (auto r = rollback(); !r) spdlog::warn("[db] failed to roll back embedded DB transaction: {}", r.error());
    }
}

Result<Rows> DbTransaction::db_query(std::string_view sql, const std::vector<Json>& params) {
    if (!open_) return fail(kTransactionClosed);
    return conn_.query(sql, params);
}

std::optional<Result<std::vector<Rows>>> ConnectionExecutor::db_query_parallel(const std::vector<SqlStatement>& statements) {
    if (parallel_ == nullptr || statements.size() > parallel_->capacity()) return std::nullopt;
    return parallel_->query_all(statements);
}

Result<Rows> DbTransaction::db_query_cached(std::string_view sql, const std::vector<Json>& params) {
    if (!open_) return fail(kTransactionClosed);
    return conn_.query_prepared(sql, params);
}

Result<> DbTransaction::db_exec_batch(std::string_view sql) {
    if (!open_) return fail(kTransactionClosed);
    return conn_.exec_script(sql);
}

Result<> DbTransaction::commit() {
    if (!open_) return fail(kTransactionClosed);
    open_ = false;
    return conn_.exec_script(commit_sql_);
}

Result<> DbTransaction::rollback() {
    if (!open_) return fail(kTransactionClosed);
    open_ = false;
    return conn_.exec_script(rollback_sql_);
}

} // namespace merivane::db
