#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugins/db/mutations/mutation_request.hpp"
#include "plugins/db/worker/mutation_transaction.hpp"
#include "plugins/db/worker/worker_session.hpp"

namespace merivane::db {

// Which follow-up steps a committed write takes.
struct AfterWriteOptions {
    // The mutation that was written; none for a clipboard paste or a shape apply.
    const MutationRequest* mutation = nullptr;
    // Start the browser follow-ups of changed contexts.
    bool profile_followups = true;
    // Mutations and pastes bring the active-context watchers in line; shape applies do not.
    bool active_context = true;
};

// True when the mutation or the changed rows touch a synchronised table.
bool db_changes_touch_synced_tables(std::optional<std::string_view> mutation_name,
                                    const std::vector<ChangedRowRef>& changed);

// The pending embedding job key of a resource, or of a cached chat, in `EmbeddingDebounceState`.
std::string embedding_debounce_key(const EmbeddingRemoval& removal);

// The follow-up steps after COMMIT, in their fixed order, ending with the change events and the
// active-context watchers. Returns the touched-synchronised-table flag. Never fails: each step
// logs its own failure. Takes `outcome` over: it is released after the reply. Worker thread,
// before the write's reply.
bool db_worker_after_write(DbWorkerSession& session, MutationTransactionOutcome&& outcome, const AfterWriteOptions& options);

// The worker's handling of a mutation request: skip set, transaction, follow-up steps. Answers the
// touched flag, or the (rolled back) failure.
Result<bool> db_worker_write_mutation(DbWorkerSession& session, const MutationRequest& request);

} // namespace merivane::db
