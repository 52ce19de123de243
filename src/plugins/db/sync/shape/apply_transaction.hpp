#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "plugins/db/sync/shape/shape_response.hpp"
#include "plugins/db/worker/mutation_transaction.hpp"

// One shape response applied to the local tables in one transaction. Worker thread.
namespace merivane::db {

class DbWorkerSession;

struct ShapeApplyRequest {
    std::string user_id;
    std::string shape_key;
    ShapeStreamResponse response;
};

enum class ShapeStreamStatus { CatchingUp, Live };

struct ShapeApplyCounts {
    std::uint64_t applied = 0;
    std::uint64_t deleted = 0;
    std::uint64_t skipped = 0;
    std::uint64_t own_echoes = 0;
};

struct ShapeApplied {
    ShapeApplyCounts counts;
    ShapeStreamStatus status = ShapeStreamStatus::CatchingUp;
};
struct ShapeRefetchRequested {
    std::string message;
};
struct ShapeRecoveryFailed {
    std::string message;
};
using ShapeApplyOutcome = std::variant<ShapeApplied, ShapeRefetchRequested, ShapeRecoveryFailed>;

struct ShapeApplyResult {
    // The live changes, the follow-ups of changed contexts and the consent, as after a mutation.
    MutationTransactionOutcome committed;
    ShapeApplyOutcome outcome;
};

inline constexpr const char* kSyncUserChanged = "sync user changed before apply";
// Marks the failure of an apply whose user is no longer the signed-in one: the tick stops quietly.
inline const ErrorMark kSyncUserChangedMark{"sync user changed"};
inline Error sync_user_changed_error() { return Error::marked(kSyncUserChangedMark, Error(kSyncUserChanged)); }

Result<ShapeApplyResult> sync_shape_apply_transaction(PgConnection& conn, const ShapeApplyRequest& request);

// The worker's whole request: the transaction, then the follow-up steps after COMMIT; a failure
// is recorded on the shape (unless the user changed) and returned.
Result<ShapeApplyOutcome> db_worker_sync_shape_apply(DbWorkerSession& session, const ShapeApplyRequest& request);

} // namespace merivane::db
