#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plugins/db/live/live_batch.hpp"
#include "plugins/db/mutations/embedding_skip_set.hpp"
#include "plugins/db/mutations/mutation_request_fwd.hpp"
#include "plugins/db/worker/embedding_dirty.hpp"
#include "plugins/db/worker/worker_environment.hpp"

namespace merivane::db {

class DbMutationGroup;
class PgConnection;

// What a committed mutation hands to the follow-up steps.
struct MutationTransactionOutcome {
    LiveChangeSet change_set;
    EmbeddingDirtyReport embeddings;
    std::vector<ContextProfileChange> profile_changes;
    std::optional<std::string> active_context_id;
    StatisticsConsent consent = StatisticsConsent::unknown;
};

inline constexpr const char* kEngineShuttingDown = "embedded DB is shutting down";

// One mutation as one transaction: BEGIN, a local live batch, the handler, the batch collected,
// the embedding check, the reads of the active context, the profile changes and the consent,
// COMMIT. Any failure before COMMIT rolls everything back (a failing ROLLBACK's error replaces
// the step's); a failing COMMIT is returned as it is. A handler whose last statements wait for the
// end (`DbSqlExecutor::db_defer_last`) has them sent with the take, the reads and COMMIT in one
// round trip; should one of them fail, that try is rolled back and the write runs again step by
// step, so that its answer is the same. Worker thread only.
Result<MutationTransactionOutcome> db_mutation_transaction(PgConnection& conn, const MutationRequest& request,
                                                           const EmbeddingSkipSet& skip,
                                                           const MutationHandler& handler);

// The same steps in a savepoint of the group's transaction (a name of its own), which is begun
// when it is not yet: released with the next statement when they succeed, undone alone when
// they fail. The group is poisoned when the savepoint could not be set or undone; a release that
// fails fails the statement it travels with.
Result<MutationTransactionOutcome> db_mutation_savepoint(DbMutationGroup& group, PgConnection& conn,
                                                         const MutationRequest& request, const EmbeddingSkipSet& skip,
                                                         const MutationHandler& handler);

// The active context after the write: the column's text, or none.
Result<std::optional<std::string>> query_active_context_id(DbSqlExecutor& tx);
// The current user's statistics consent: unknown without a row, granted or denied by its flag.
Result<StatisticsConsent> query_statistics_consent(DbSqlExecutor& tx);
// The profile of every changed context row, in the changed rows' order.
Result<std::vector<ContextProfileChange>> collect_context_profile_changes(DbSqlExecutor& tx,
                                                                          const std::vector<ChangedRowRef>& changed);

// Writes one usage event row for a context.
using UsageEventInserter = std::function<Result<>(DbSqlExecutor& tx, const std::string& context_id)>;
// The opening of a context recorded in a transaction of its own (no live batch).
Result<> db_context_usage_record(PgConnection& conn, const std::string& context_id, const UsageEventInserter& insert);

} // namespace merivane::db
