/*
 * Runs SQL for the worker, either straight on a connection or inside a transaction or savepoint.
 * The base executor builds its helpers from a few query calls, so they behave alike on each
 * executor; the connection and transaction versions override some to send several steps in one
 * pipeline. A transaction checks that it is open before a statement, and may attach carried steps
 * whose rows are kept apart for end_carry. It ends by commit, by rollback, or by a rollback from
 * its destructor, with `open_` recording whether an ending is still due.
 */
#include "plugins/db/worker/sql_executor.hpp"

#include "plugins/db/worker/parallel_readers.hpp"

#include <iterator>
#include <utility>

#include <spdlog/spdlog.h>

namespace merivane::db {
namespace {
constexpr const char* kTransactionClosed = "transaction is already closed";
constexpr const char* kAfterLastStatements = "a statement was sent after the write's last statements";

// Takes the value under the first key in sorted order, not the first column selected: for `SELECT
// b, a` it is `a`. Callers should therefore select a single column. The pointer reaches into
// `rows` and is valid only as long as they are.
const Json* first_column(const Rows& rows) {
    if (rows.empty() || !rows[0].is_object() || rows[0].empty()) return nullptr;
    return &rows[0].begin().value(); // keys are held in sorted order
}

// The rows of a single statement run as a command of its own.
Result<Rows> single_rows(PgPipelineOutcome out) {
    // Checked first, because after a failure the rows hold no result to hand on. Without an error
    // there is one entry, as one step was sent.
    if (out.error) return fail(std::move(*out.error));
    return std::move(out.rows.front());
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
    // No row, an SQL NULL and a value that is not text give the same empty answer, so a caller
    // cannot tell them apart.
    if (v == nullptr || !v->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(v->get<std::string>());
}

Result<bool> DbSqlExecutor::db_query_bool(std::string_view sql, const std::vector<Json>& params) {
    auto rows = TRY(db_query(sql, params));
    const Json* v = first_column(rows);
    // A missing row, a NULL or a value of another type counts as false; only a failed query is an
    // error.
    return v != nullptr && v->is_boolean() && v->get<bool>();
}

// The third argument makes the setting local to the transaction, so it ends with it. A function
// call is used since SET LOCAL takes no bound parameters.
constexpr PgLiteral kSetLocalConfigSql = "SELECT set_config($1, $2, true)";

Result<> DbSqlExecutor::db_set_local_config(const std::string& name, const std::string& value) {
    TRY(db_query_cached(kSetLocalConfigSql, {name, value}));
    return {};
}

Result<> DbSqlExecutor::db_set_local_config_with_next(std::string_view name, const std::string& value,
                                                      PgText failure_context) {
    return db_execute_cached_with_next(PgStep{kSetLocalConfigSql, {name, value}, true, std::move(failure_context)});
}

// Runs the steps one after another for executors without a pipeline, and stops at the first
// failure. `rows` keeps one entry per step even so: if the second of three fails, failed_step is
// 1, the first entry is filled and the other two stay empty.
PgPipelineOutcome DbSqlExecutor::db_query_cached_together(std::vector<PgStep> steps) {
    PgPipelineOutcome out;
    out.rows.resize(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto rows = db_query_cached(steps[i].sql, pg_params_json(steps[i].params));
        if (!rows) {
            out.error = steps[i].failure_context.empty()
                            ? rows.error()
                            : Error::wrap(std::string(steps[i].failure_context.view()), rows.error());
            out.failed_step = i;
            break;
        }
        out.rows[i] = std::move(*rows);
    }
    return out;
}

// Without deferral the step runs at once, so its error is returned here. DbTransaction's version
// only queues it and cannot report a server error from this call.
Result<> DbSqlExecutor::db_execute_cached_with_next(PgStep step) {
    if (auto r = db_query_cached(step.sql, pg_params_json(step.params)); !r) {
        if (step.failure_context.empty()) return fail(r.error());
        return fail(Error::wrap(std::string(step.failure_context.view()), r.error()));
    }
    return {};
}

Result<Rows> ConnectionExecutor::db_query(std::string_view sql, const std::vector<Json>& params) {
    return conn_.query(sql, PgParams::borrowing(params));
}

Result<> ConnectionExecutor::db_exec_batch(std::string_view sql) { return conn_.exec_script(sql); }

Result<Rows> ConnectionExecutor::db_query_cached(std::string_view sql, const std::vector<Json>& params) {
    return conn_.query_prepared(sql, PgParams::borrowing(params));
}

PgPipelineOutcome ConnectionExecutor::db_query_cached_together(std::vector<PgStep> steps) {
    return conn_.pipeline_outcome(std::move(steps));
}

PgPipelineOutcome DbTransaction::db_query_cached_together(std::vector<PgStep> steps) {
    auto ready = before_statement();
    if (ready) ready = sending();
    if (auto& r = ready; !r) {
        PgPipelineOutcome out;
        out.rows.resize(steps.size());
        out.error = r.error();
        return out;
    }
    if (carry_left_ == 0) {
        // This command may change what the carried statements read, so rows carried by an earlier
        // one no longer count as current.
        carried_rows_.current = false;
        return conn_.pipeline_outcome(std::move(steps));
    }
    return run_carrying(std::move(steps));
}

// Appends the carried steps to the command's own, runs them as one pipeline and splits the rows
// again, so the caller sees only its own. Each call uses up one of the commands allowed by
// carry().
PgPipelineOutcome DbTransaction::run_carrying(std::vector<PgStep> steps) {
    --carry_left_;
    carried_rows_.current = false;
    // Builds the steps when the first carrying command is sent, and just once: the exchange
    // empties the function, and later commands reuse `carried_`.
    if (make_carried_) carried_ = std::exchange(make_carried_, {})();
    const std::size_t own = steps.size();
    for (const auto& step : carried_) steps.push_back(step);
    auto out = conn_.pipeline_outcome(std::move(steps));
    if (out.error && out.failed_step != PgPipelineOutcome::kBeforeSteps && out.failed_step >= own) {
        // The command's own statements ran; a carried one failed, and the command with it.
        carried_rows_.error = *out.error;
        // A failed statement aborts the transaction's work in PostgreSQL, so nothing more is
        // carried.
        carry_left_ = 0;
    } else if (!out.error) {
        carried_rows_.runs.emplace_back(std::make_move_iterator(out.rows.begin() + static_cast<std::ptrdiff_t>(own)),
                                        std::make_move_iterator(out.rows.end()));
        carried_rows_.current = true;
    }
    out.rows.resize(own);
    // The caller knows only its own steps, so a carried failure is charged to the last of them.
    // With 2 own and 3 carried steps, a failure at index 3 is reported as 1.
    if (out.failed_step != PgPipelineOutcome::kBeforeSteps && out.failed_step >= own) out.failed_step = own - 1;
    return out;
}

// Replaces whatever was carried before and drops its collected rows. With no steps the allowance
// is zero, so later commands take the plain path.
void DbTransaction::carry(std::vector<PgStep> steps, std::size_t max_commands) {
    carried_ = std::move(steps);
    make_carried_ = nullptr;
    carry_left_ = carried_.empty() ? 0 : max_commands;
    forget_carried_rows();
}

void DbTransaction::carry(std::function<std::vector<PgStep>()> make, std::size_t max_commands) {
    carried_.clear();
    make_carried_ = std::move(make);
    carry_left_ = max_commands;
    forget_carried_rows();
}

void DbTransaction::forget_carried_rows() {
    carried_rows_.runs.clear();
    carried_rows_.current = false;
    carried_rows_.error.reset();
    carried_rows_.steps.clear();
}

// Hands over the collected rows and the steps that produced them, and leaves this transaction
// carrying nothing. If no command ran after a carry() given a function, the steps are empty, as
// they were never built.
DbCarriedRows DbTransaction::end_carry() {
    carry_left_ = 0;
    make_carried_ = nullptr;
    DbCarriedRows out;
    out.runs.swap(carried_rows_.runs);
    out.current = std::exchange(carried_rows_.current, false);
    if (carried_rows_.error) {
        out.error = std::move(carried_rows_.error);
        // Moving from an optional leaves it engaged, so it has to be reset for the error not to
        // show up again.
        carried_rows_.error.reset();
    }
    out.steps.swap(carried_);
    return out;
}

Result<std::unique_ptr<DbTransaction>> DbTransaction::begin(PgConnection& conn, PgText begin_sql, bool with_next) {
    if (with_next) {
        PgStep begin{std::move(begin_sql)};
        begin.prepared_inline = true;
        conn.defer(std::move(begin));
    } else {
        // Fails before the transaction object exists, so no destructor tries to roll back a
        // transaction that never began.
        TRY(conn.exec_script(begin_sql));
    }
    return std::unique_ptr<DbTransaction>(new DbTransaction(conn, PgLiteral("COMMIT"), PgLiteral("ROLLBACK"), {}, true));
}

Result<std::unique_ptr<DbTransaction>> DbTransaction::savepoint(PgConnection& conn, std::string name, bool kept) {
    const std::string quoted = quote_identifier(name);
    PgStep set{"SAVEPOINT " + quoted};
    set.prepared_inline = kept;
    conn.defer(std::move(set));
    // ROLLBACK TO undoes the work but leaves the savepoint in place, hence the extra RELEASE after
    // it.
    return std::unique_ptr<DbTransaction>(new DbTransaction(conn, "RELEASE SAVEPOINT " + quoted,
                                                            "ROLLBACK TO SAVEPOINT " + quoted,
                                                            "RELEASE SAVEPOINT " + quoted, kept));
}

Result<> DbTransaction::db_execute_cached_with_next(PgStep step) {
    TRY(before_statement());
    carried_rows_.current = false; // it runs after what was carried last
    conn_.defer(std::move(step));
    return {};
}

DbTransaction::~DbTransaction() {
    if (open_) {
        // A destructor has no way to return the failure, so it is logged.
        if (auto r = rollback(); !r) spdlog::warn("[db] failed to roll back embedded DB transaction: {}", r.error());
    }
}

Result<Rows> DbTransaction::db_query(std::string_view sql, const std::vector<Json>& params) {
    TRY(before_statement());
    TRY(sending());
    if (carry_left_ > 0) return single_rows(run_carrying({PgStep{std::string(sql), params}}));
    carried_rows_.current = false;
    return conn_.query(sql, PgParams::borrowing(params));
}

std::optional<Result<std::vector<Rows>>> ConnectionExecutor::db_query_parallel(const std::vector<SqlStatement>& statements) {
    // An empty optional means the statements were not tried here, unlike an error from running
    // them. Testing the capacity first keeps query_all from refusing the group.
    if (parallel_ == nullptr || statements.size() > parallel_->capacity()) return std::nullopt;
    return parallel_->query_all(statements);
}

Result<Rows> DbTransaction::db_query_cached(std::string_view sql, const std::vector<Json>& params) {
    TRY(before_statement());
    TRY(sending());
    if (carry_left_ > 0) return single_rows(run_carrying({PgStep{std::string(sql), params, true}}));
    carried_rows_.current = false;
    return conn_.query_prepared(sql, PgParams::borrowing(params));
}

Result<> DbTransaction::db_exec_batch(std::string_view sql) {
    TRY(before_statement());
    TRY(sending());
    // A script may set or undo savepoints: what a statement carried before it could be undone.
    carry_left_ = 0;
    carried_rows_.current = false;
    return conn_.exec_script(sql);
}

Result<> DbTransaction::commit() {
    if (!open_) return fail(kTransactionClosed);
    // Closed before the commit is sent, so a failed commit is not followed by a rollback from the
    // destructor. Deferred statements go through the pipeline with it.
    open_ = false;
    if (!fixed_texts_ && !conn_.has_deferred()) return conn_.exec_script(commit_sql_);
    TRY(conn_.pipeline({ending(commit_sql_)}));
    return {};
}

// Reports nothing: the commit is only queued, and the transaction counts as closed from here on.
// On a closed one it does nothing.
void DbTransaction::commit_with_next() {
    if (!open_) return;
    open_ = false;
    conn_.defer(ending(commit_sql_));
}

Result<Rows> DbTransaction::query_cached_then_commit(std::string_view sql, const std::vector<Json>& params) {
    if (!open_) return fail(kTransactionClosed);
    std::size_t failed = 0;
    auto rows = conn_.pipeline({PgStep{std::string(sql), params, true}, ending(commit_sql_)}, &failed);
    if (!rows) {
        // Index 0 is the query and 1 the commit. If the query fails the transaction stays open, so
        // it can still be rolled back.
        if (failed == 1) open_ = false; // the commit itself failed: the transaction is over
        return fail(std::move(rows).error());
    }
    open_ = false;
    return std::move(rows->front());
}

Result<> DbTransaction::before_statement() {
    if (!open_) return fail(kTransactionClosed);
    // Permission to defer last statements lapses with each new statement, even one refused just
    // below.
    last_allowed_ = false;
    if (!last_.empty()) {
        last_spoiled_ = true;
        return fail(kAfterLastStatements);
    }
    return {};
}

// Holds the steps as the write's last ones, after which before_statement refuses further
// statements. False means nothing was held. The permission is used up by one success.
bool DbTransaction::db_defer_last(std::vector<PgStep> steps) {
    if (!open_ || !last_allowed_ || steps.empty()) return false;
    last_allowed_ = false;
    last_ = std::move(steps);
    return true;
}

PgPipelineOutcome DbTransaction::commit_together(std::vector<PgStep> steps) {
    const std::size_t commit_at = steps.size();
    if (!open_) {
        PgPipelineOutcome out;
        out.rows.resize(commit_at);
        out.error = Error(kTransactionClosed);
        return out;
    }
    steps.push_back(ending(commit_sql_));
    auto out = stager_ != nullptr ? stager_->stage(conn_, std::move(steps)) : conn_.pipeline_outcome(std::move(steps));
    // The commit sits just after the caller's steps, at index 3 for three of them. An earlier
    // failure leaves the transaction open for a rollback; a failure of the commit itself ends it.
    if (!out.error || out.failed_step == commit_at) open_ = false;
    out.rows.resize(commit_at);
    return out;
}

Result<> DbTransaction::rollback() {
    if (!open_) return fail(kTransactionClosed);
    // Cleared first so that a failed rollback is not tried again by the destructor.
    open_ = false;
    std::vector<PgStep> steps;
    steps.reserve(2);
    steps.push_back(ending(rollback_sql_));
    if (!rollback_release_sql_.empty()) steps.push_back(ending(rollback_release_sql_));
    TRY(conn_.pipeline(std::move(steps)));
    return {};
}

} // namespace merivane::db
