#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugins/db/engine/pg_connection.hpp"
#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"

namespace merivane::db {

// Mutations queued together, written in one transaction (one COMMIT): each runs in a savepoint of
// it, so a failing one rolls back alone, and what follows a write (its change events, its reply)
// waits, in the order of the writes, for the COMMIT. Worker thread only (the constructing one, checked);
// lives while the worker runs one stretch of queued mutation requests.
class DbMutationGroup {
public:
    // `flush` ends the group early, as the worker's runner does at its end (see `flush`).
    DbMutationGroup(PgConnection& conn, std::function<void()> flush) : conn_(conn), flush_(std::move(flush)) {
        thread_.bind();
    }
    DbMutationGroup(const DbMutationGroup&) = delete;
    DbMutationGroup& operator=(const DbMutationGroup&) = delete;

    // The group's transaction, begun on the first call.
    Result<DbTransaction*> transaction();
    // A savepoint name of its own for each write of the group.
    std::string next_savepoint_name() { return "merivane_write_" + std::to_string(++savepoints_); }
    // After a savepoint could not be undone: the transaction is in no known state and must not commit.
    void poison() { poisoned_ = true; }
    // Runs after the COMMIT, in the order given; dropped when the group does not commit.
    void defer(std::move_only_function<void()> step) {
        thread_.assert_on_owner("DbMutationGroup::defer");
        steps_.push_back(std::move(step));
    }
    // COMMIT, then the deferred steps; false, with nothing run, when the group rolled back instead.
    bool commit();
    // Ends the group before the request now running (one that must not share the transaction):
    // the runner commits what came before it and runs the rest outside this group.
    void flush() { flush_(); }

private:
    PgConnection& conn_;
    std::function<void()> flush_;
    std::unique_ptr<DbTransaction> tx_;
    std::vector<std::move_only_function<void()>> steps_;
    bool poisoned_ = false;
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
