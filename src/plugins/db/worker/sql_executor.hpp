#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/db/engine/pg_connection.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace merivane::db {

// One statement with its parameters.
struct SqlStatement {
    std::string sql;
    std::vector<Json> params;
    // SET statements it runs under on a parallel connection (`ParallelReaders`); empty: the
    // connection's startup settings.
    std::string settings;
};

// The statement operations that database code runs, on the worker's open connection or inside an
// open transaction on it; callers do not know which. Rows are JSON objects keyed by column name in
// byte-wise key order. Every operation returns the engine's error unchanged. Worker thread only:
// the worker's connection is bound to it, and a statement from another thread panics.
class DbSqlExecutor {
public:
    virtual ~DbSqlExecutor() = default;

    virtual Result<Rows> db_query(std::string_view sql, const std::vector<Json>& params = {}) = 0;
    // Several statements, no parameters.
    virtual Result<> db_exec_batch(std::string_view sql) = 0;
    // As db_query, with the statement's plan kept by the connection for the next call with the
    // same text (PgConnection::query_prepared).
    virtual Result<Rows> db_query_cached(std::string_view sql, const std::vector<Json>& params = {}) {
        return db_query(sql, params);
    }

    // Read-only statements run at once, each on a connection of its own (`ParallelReaders`,
    // under that connection's startup settings); rows in statement order. None when this
    // executor cannot (inside a transaction, whose changes other connections do not see, or
    // without connections to spare): the caller then runs them itself.
    virtual std::optional<Result<std::vector<Rows>>> db_query_parallel(const std::vector<SqlStatement>& statements) {
        (void)statements;
        return std::nullopt;
    }

    // Prepared statements sent together in one round trip (in one pipeline on a connection): the
    // rows of each that ran; after a failed one the rest do not run.
    virtual PgPipelineOutcome db_query_cached_together(std::vector<PgStep> steps);

    Result<> db_execute(std::string_view sql, const std::vector<Json>& params = {});
    Result<std::optional<Json>> db_query_optional_row(std::string_view sql, const std::vector<Json>& params = {});
    // The first column (in key order) of the first row when it is a string, else none.
    Result<std::optional<std::string>> db_query_optional_text(std::string_view sql, const std::vector<Json>& params = {});
    // The first column (in key order) of the first row when it is a boolean, else false.
    Result<bool> db_query_bool(std::string_view sql, const std::vector<Json>& params = {});
    // set_config(name, value, true): lasts until the end of the current transaction.
    Result<> db_set_local_config(const std::string& name, const std::string& value);
    // The same, inside a transaction sent with the next statement in one round trip: its
    // failure, wrapped in `failure_context`, is then that statement's.
    Result<> db_set_local_config_with_next(std::string_view name, const std::string& value, PgText failure_context);
    // A handler's last statements, whose rows are not read: true when this executor took them to
    // send with what ends the write (`DbTransaction::allow_last`), false when the caller is to run
    // them as usual. Only the statements known to be the handler's last come here, in a vector
    // with room for `kStepsAfterLast` more: what ends the write joins them without moving them.
    static constexpr std::size_t kStepsAfterLast = 2;
    virtual bool db_defer_last(std::vector<PgStep> steps) {
        (void)steps;
        return false;
    }

protected:
    // A prepared statement whose rows are not read: run now, or (inside a transaction) sent with
    // the next statement.
    virtual Result<> db_execute_cached_with_next(PgStep step);
};

// The executor of a bare connection.
class ParallelReaders;

class ConnectionExecutor final : public DbSqlExecutor {
public:
    explicit ConnectionExecutor(PgConnection& conn, ParallelReaders* parallel = nullptr)
        : conn_(conn), parallel_(parallel) {}
    Result<Rows> db_query(std::string_view sql, const std::vector<Json>& params = {}) override;
    Result<> db_exec_batch(std::string_view sql) override;
    Result<Rows> db_query_cached(std::string_view sql, const std::vector<Json>& params = {}) override;
    std::optional<Result<std::vector<Rows>>> db_query_parallel(const std::vector<SqlStatement>& statements) override;
    PgPipelineOutcome db_query_cached_together(std::vector<PgStep> steps) override;

private:
    PgConnection& conn_;
    ParallelReaders* parallel_;
};

// What statements carried by a transaction's commands gave back (`DbTransaction::carry`).
struct DbCarriedRows {
    // The rows of the carried statements, one entry per command that carried them, in order.
    std::vector<std::vector<Rows>> runs;
    // True when the last command of the transaction carried them: they saw what it left.
    bool current = false;
    // A carried statement that failed (its failure context applied); the command it travelled
    // with failed with it.
    std::optional<Error> error;
    // The carried statements themselves, handed back (to be sent once more when they were not
    // sent last); none when they were to be made when first carried and no command carried them.
    std::vector<PgStep> steps;
};

// Where the last round trip of a write in a savepoint can wait, to go out together with the
// writes queued after it (DbMutationGroup). Worker thread only.
class DbStatementStager {
public:
    virtual ~DbStatementStager() = default;
    // The connection's queued statements and then `steps` (ending with the savepoint's release),
    // held and sent together with what the writes after it hold: their outcome once sent, as one
    // pipeline of them alone would give it (`failed_step` counts in `steps`, `kBeforeSteps` for a
    // queued one). A write whose statements were not run, because one held before them failed,
    // gets a failure and is to be dropped (`skipped`).
    virtual PgPipelineOutcome stage(PgConnection& conn, std::vector<PgStep> steps) = 0;
    // Before a statement goes to the server now: what is held goes first. A failure there fails
    // that statement, whose write is then to be dropped.
    virtual Result<> before_sending() = 0;
    // True when the write now running is to be dropped, undone by its group and run again: it
    // must send nothing more, not even the undoing of its savepoint.
    virtual bool skipped() const = 0;
};

// A transaction on the worker's connection: BEGIN at creation (with `with_next`, sent ahead of its
// first statement in the same round trip); COMMIT or ROLLBACK ends it; dropped while open, it
// rolls back. After it ended every operation fails with "transaction is already
// closed" without reaching the engine.
class DbTransaction final : public DbSqlExecutor {
public:
    static Result<std::unique_ptr<DbTransaction>> begin(PgConnection& conn, PgText begin_sql = PgLiteral("BEGIN"),
                                                        bool with_next = false);
    // The same inside a transaction already open on `conn`, as a savepoint `name` (sent ahead of
    // its first statement): `commit` releases it, `rollback` undoes what was done since and
    // releases it. With `kept`, for a name used again and again, its statements are prepared once
    // per session and run by name after, as COMMIT and ROLLBACK are.
    static Result<std::unique_ptr<DbTransaction>> savepoint(PgConnection& conn, std::string name = "merivane_write",
                                                            bool kept = false);
    ~DbTransaction() override;

    Result<Rows> db_query(std::string_view sql, const std::vector<Json>& params = {}) override;
    Result<> db_exec_batch(std::string_view sql) override;
    Result<Rows> db_query_cached(std::string_view sql, const std::vector<Json>& params = {}) override;
    PgPipelineOutcome db_query_cached_together(std::vector<PgStep> steps) override;
    Result<> commit();
    // Ends it with the next statement sent on the connection, in that statement's round trip,
    // whose failure it then is (a queue that is dropped drops it too). For a savepoint: what it
    // holds stays part of the enclosing transaction either way.
    void commit_with_next();
    // One prepared read and then the commit, in one round trip: the read's rows. When the read
    // fails, nothing is committed and the transaction stays open (to be rolled back); when the
    // commit fails, it has ended.
    Result<Rows> query_cached_then_commit(std::string_view sql, const std::vector<Json>& params = {});
    Result<> rollback();
    bool is_open() const { return open_; }

    // Lets the next command be the handler's last statements (`db_defer_last`), kept for
    // `take_last`, while no other statement has been sent. A statement after them is refused
    // ("spoiled"): what the handler saw as done has not run.
    void allow_last() { last_allowed_ = open_; }
    bool db_defer_last(std::vector<PgStep> steps) override;
    std::vector<PgStep> take_last() { return std::exchange(last_, {}); }
    bool last_spoiled() const { return last_spoiled_; }
    // `steps` (prepared) and COMMIT in one round trip: the rows of `steps`. When one of them
    // fails, nothing is committed and the transaction stays open (to be rolled back); when COMMIT
    // fails (`failed_step` is then steps.size()), it has ended.
    PgPipelineOutcome commit_together(std::vector<PgStep> steps);

    // Sends `steps` (prepared statements) after the statements of each of the next
    // `max_commands` commands, in their round trip, and keeps their rows (`end_carry`). A script
    // (`db_exec_batch`, which may set savepoints) stops the carrying.
    void carry(std::vector<PgStep> steps, std::size_t max_commands);
    // The same with steps that `make` gives (one or more), made when a command first carries
    // them: none are made when no command does.
    void carry(std::function<std::vector<PgStep>()> make, std::size_t max_commands);
    // Stops the carrying; what the carried statements gave back.
    DbCarriedRows end_carry();

    // A savepoint's statements wait at `stager` (see DbStatementStager): `commit_together` is held
    // there, and every statement sent at once lets what is held go first.
    void stage_with(DbStatementStager* stager) { stager_ = stager; }
    // Ends it without a word to the server (its statements were never run).
    void abandon() { open_ = false; }

protected:
    Result<> db_execute_cached_with_next(PgStep step) override;

private:
    DbTransaction(PgConnection& conn, PgText commit_sql, PgText rollback_sql, PgText rollback_release_sql,
                  bool fixed_texts)
        : conn_(conn), commit_sql_(std::move(commit_sql)), rollback_sql_(std::move(rollback_sql)),
          rollback_release_sql_(std::move(rollback_release_sql)), fixed_texts_(fixed_texts) {}
    PgConnection& conn_;
    PgText commit_sql_;
    // ROLLBACK, or a savepoint's undoing and then (not empty) its release.
    PgText rollback_sql_;
    PgText rollback_release_sql_;
    // The ending statements (COMMIT and ROLLBACK, or a kept savepoint's): prepared once per session.
    bool fixed_texts_;
    PgStep ending(const PgText& sql) const {
        PgStep step{sql};
        step.prepared_inline = fixed_texts_;
        return step;
    }
    bool open_ = true;
    std::vector<PgStep> carried_;
    std::function<std::vector<PgStep>()> make_carried_;
    std::size_t carry_left_ = 0;
    DbCarriedRows carried_rows_;
    bool last_allowed_ = false;
    bool last_spoiled_ = false;
    std::vector<PgStep> last_;
    DbStatementStager* stager_ = nullptr;
    // Before a statement is sent at once: what the stager holds goes first.
    Result<> sending() { return stager_ != nullptr ? stager_->before_sending() : Result<>(); }
    // Any statement but the last ones: ends the waiting for them; after them, refused.
    Result<> before_statement();
    // Drops what the carried statements gave back so far.
    void forget_carried_rows();
    // One command: `steps` and, while carrying, the carried statements after them.
    PgPipelineOutcome run_carrying(std::vector<PgStep> steps);
};

} // namespace merivane::db
