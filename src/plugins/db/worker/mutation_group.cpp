#include "plugins/db/worker/mutation_group.hpp"

#include "plugins/db/state/db_log.hpp"
#include "plugins/db/worker/worker.hpp"
#include "plugins/db/worker/worker_session.hpp"

namespace merivane::db {

Result<DbTransaction*> DbMutationGroup::transaction() {
    thread_.assert_on_owner("DbMutationGroup::transaction");
    if (!tx_) tx_ = TRY(DbTransaction::begin(conn_, "BEGIN", true));
    return tx_.get();
}

bool DbMutationGroup::commit() {
    thread_.assert_on_owner("DbMutationGroup::commit");
    if (!tx_) {
        // Nothing was written: the steps (failure replies) go out as they are.
        for (auto& step : steps_) step();
        steps_.clear();
        return true;
    }
    auto tx = std::move(tx_);
    if (poisoned_) {
        if (auto r = tx->rollback(); !r)
            db_logger(kWorkerLogTarget)->warn("[db] failed to roll back a group of writes: {}", r.error());
        steps_.clear();
        return false;
    }
    if (auto r = tx->commit(); !r) {
        db_logger(kWorkerLogTarget)->debug("[db] a group of writes did not commit, each runs alone: {}", r.error());
        steps_.clear();
        return false;
    }
    for (auto& step : steps_) step();
    steps_.clear();
    return true;
}

void db_worker_run_mutation_group(DbWorkerSession& session, std::vector<DbWorkerRequest>& requests) {
    std::size_t first = 0; // the first request of the open group
    std::size_t current = 0;
    std::unique_ptr<DbMutationGroup> group;
    // A group ended by its own `flush` is still on the stack: it is released after the loop.
    std::vector<std::unique_ptr<DbMutationGroup>> ended;
    auto close_group = [&](std::size_t end) {
        if (!group) return;
        auto& closing = ended.emplace_back(std::move(group));
        session.set_mutation_group(nullptr);
        if (!closing->commit()) {
            // Nothing of the group was kept and nobody was answered: each runs again, alone.
            for (std::size_t i = first; i < end; ++i) requests[i].run(&session);
        }
    };
    for (current = 0; current < requests.size(); ++current) {
        if (!group && session.is_open()) {
            first = current;
            group = std::make_unique<DbMutationGroup>(session.connection(), [&] { close_group(current); });
            session.set_mutation_group(group.get());
        }
        requests[current].run(&session);
    }
    close_group(requests.size());
}

} // namespace merivane::db
