#pragma once

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "plugins/db/engine/pg_connection.hpp"
#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"

namespace merivane::db {

// What runs the requests of a group (`db_worker_run_mutation_group`), as the group asks.
class DbMutationGroupRunner {
public:
    virtual ~DbMutationGroupRunner() = default;
    // Ends the group before the request now running (see DbMutationGroup::flush).
    virtual void flush() = 0;
    // Runs the requests queued after the one now running, in order, until `done` holds or none is
    // left (or one was put off).
    virtual void run_following(const std::function<bool()>& done) = 0;
    // The next request to run: `index`, and those after it, again.
    virtual void resume_at(std::size_t index) = 0;
    // True when no request is left to run in the group: once the writes on the stack are
    // answered, the group ends with its COMMIT.
    virtual bool nothing_follows() const { return false; }
    // Puts the request now running off until the requests before it are done: the loops
    // running it return, and it runs again from the top.
    virtual void put_off_current() = 0;
};

// Mutations queued together, written in one transaction (one COMMIT): each runs in a savepoint of
// it, so a failing one rolls back alone, and what follows a write (its change events, its reply)
// waits, in the order of the writes, for the COMMIT. A write whose last round trip can wait
// (`DbStatementStager`) is held while the writes after it run, and all that is held goes to the
// server in one pipeline: when one of them fails there, the writes before it are kept, it is
// undone to its savepoint alone, and the writes after it, which the server skipped, run again.
// Worker thread only (the constructing one, checked); lives while the worker runs one stretch of
// queued mutation requests.
class DbMutationGroup final : public DbStatementStager {
public:
    DbMutationGroup(PgConnection& conn, DbMutationGroupRunner& runner) : conn_(conn), runner_(runner) { thread_.bind(); }
    // A group of writes run by the caller one after another: `flush` ends it early; no write is held.
    DbMutationGroup(PgConnection& conn, std::function<void()> flush);
    DbMutationGroup(const DbMutationGroup&) = delete;
    DbMutationGroup& operator=(const DbMutationGroup&) = delete;

    // The group's transaction, begun on the first call.
    Result<DbTransaction*> transaction();
    // A savepoint name of its own for each write of the group. Every group names its first
    // savepoints alike, so their statements are kept prepared on the connection
    // (`last_savepoint_kept`); names past those of a full group, which only writes run again
    // reach, are not.
    std::string next_savepoint_name() { return "merivane_write_" + std::to_string(++savepoints_); }
    bool last_savepoint_kept() const { return savepoints_ <= kKeptSavepointNames; }
    static constexpr std::size_t kKeptSavepointNames = 32;
    // After a savepoint could not be undone: the transaction is in no known state and must not commit.
    void poison() { poisoned_ = true; }
    // Runs after the COMMIT, in the order of the requests (the request now running; a request run
    // again drops what its earlier run left); dropped when the group does not commit.
    void defer(std::move_only_function<void()> step);
    // COMMIT, then the deferred steps of the requests before `end`; false, with nothing run, when
    // the group rolled back instead.
    bool commit(std::size_t end);
    bool commit() { return commit(std::numeric_limits<std::size_t>::max()); }
    // Ends the group before the request now running (one that must not share the transaction):
    // the runner commits what came before it and runs the rest outside this group. While writes
    // before it wait for their statements (`waiting`), the request is put off instead.
    void flush() { runner_.flush(); }
    // True while a write before the one now running waits for its held statements.
    bool waiting() const { return running_.size() > 1; }
    void put_off_current() { runner_.put_off_current(); }

    // The runner's marks around each run of request `index`.
    void begin_request(std::size_t index);
    void end_request() { running_.pop_back(); }

    PgPipelineOutcome stage(PgConnection& conn, std::vector<PgStep> steps) override;
    Result<> before_sending() override;
    bool skipped() const override { return !running_.empty() && skipped_.contains(running_.back()); }

private:
    // One write's held statements: its queued ones first (`own_at` is where its own begin).
    struct Held {
        std::size_t request = 0;
        std::vector<PgStep> steps;
        std::size_t own_at = 0;
        std::optional<PgPipelineOutcome> outcome;
    };
    // Sends every held write's statements in one pipeline and gives each its outcome; fails when one
    // of them failed (the writes after it, and any now running after it, are then skipped). With
    // `with_commit` (the last write of the group), the group's COMMIT ends that pipeline: it runs
    // only when every write did (`committed_`), and a COMMIT refused leaves the group uncommitted
    // (`commit_refused_`), as a refused COMMIT of its own would.
    Result<> send_held(bool with_commit = false);
    // Sends held[from, until) in one pipeline and gives those that ran their outcome: the index of
    // the one that failed, `until` when none did.
    std::size_t send_range(std::vector<std::shared_ptr<Held>>& held, std::size_t from, std::size_t until,
                           bool with_commit = false);

    PgConnection& conn_;
    std::unique_ptr<DbMutationGroupRunner> own_runner_;
    DbMutationGroupRunner& runner_;
    std::unique_ptr<DbTransaction> tx_;
    std::map<std::size_t, std::vector<std::move_only_function<void()>>> steps_;
    std::vector<std::size_t> running_; // the requests now running, outermost first
    std::set<std::size_t> skipped_;    // running requests whose statements the server skipped
    std::vector<std::shared_ptr<Held>> held_;
    bool poisoned_ = false;
    bool committed_ = false;      // the COMMIT went with the last write's statements and ran
    std::optional<Error> commit_refused_; // it went with them and was refused: the transaction is over
    std::size_t savepoints_ = 0;
    ThreadChecker thread_;
};

struct DbWorkerRequest;
class DbWorkerSession;

// Runs mutation requests taken from the queue together, in queue order, as groups (see
// DbMutationGroup). When a group cannot commit, each of its requests runs again on its own, so
// that one write refused at COMMIT fails alone.
void db_worker_run_mutation_group(DbWorkerSession& session, std::vector<DbWorkerRequest>& requests);

} // namespace merivane::db
