#include "plugins/db/commands/status_commands.hpp"

#include "plugins/db/state/db_log.hpp"
#include "plugins/db/state/sync_scheduler_state.hpp"
#include "support/json/utf8.hpp"

namespace merivane::db {
namespace {

// The worker's blocked-mutation counts, or 0 and 0 (logged) when they could not be read.
DbSyncBlockedMutationsStatus blocked_or_zero(Result<DbSyncBlockedMutationsStatus> counts) {
    if (counts) return *counts;
    db_logger(kStateLogTarget)->warn("[db-sync] failed to read blocked mutation status: {}", counts.error());
    return {};
}

// What the state knows, with the counts given. Scheduler, then worker slot, then last error: read together.
Result<types::DbEmbeddedStatus> db_embedded_status_with(const DbState& state, const DbSyncBlockedMutationsStatus& blocked) {
    return state.with_scheduler([&](DbSyncSchedulerState& s) -> Result<types::DbEmbeddedStatus> {
        const bool scheduler_running =
            s.running && (s.read.in_flight || s.read.next_run_at || s.write.in_flight || s.write.next_run_at);
        types::DbEmbeddedSyncStatus sync{s.running, scheduler_running, blocked, db_sync_lane_status(s.read),
                                         db_sync_lane_status(s.write)};
        const auto& storage = state.storage_dir();
        std::optional<std::string> storage_path;
        if (storage) storage_path = wire::utf8::lossy(storage->string());
        const bool worker_running = state.worker_running();
        return types::DbEmbeddedStatus{std::move(storage_path), worker_running, state.last_error(), std::move(sync)};
    });
}

} // namespace

Result<DbEmbeddedProbe> probe_db_embedded(const DbState& state) {
    return db_state_call<DbEmbeddedProbe>(state, DbWorkerRequestKind::probe, db_worker_probe);
}

Result<types::DbEmbeddedStatus> get_db_embedded_status(const DbState& state) {
    DbSyncBlockedMutationsStatus blocked;
    if (auto sender = state.running_worker_sender()) {
        auto counts = db_worker_call<DbSyncBlockedMutationsStatus>(*sender, DbWorkerRequestKind::sync_blocked_mutations,
                                                                   db_worker_sync_blocked_mutations,
                                                                   state.call_options());
        blocked = blocked_or_zero(std::move(counts));
    }
    return db_embedded_status_with(state, blocked);
}

void post_db_embedded_status(const DbState& state, DbOutcomeHandler<types::DbEmbeddedStatus> done) {
    auto sender = state.running_worker_sender();
    if (!sender) {
        done(db_embedded_status_with(state, {}));
        return;
    }
    db_worker_post<DbSyncBlockedMutationsStatus>(
        *sender, DbWorkerRequestKind::sync_blocked_mutations, db_worker_sync_blocked_mutations,
        [state, done = std::move(done)](Result<DbSyncBlockedMutationsStatus> counts) mutable {
            done(db_embedded_status_with(state, blocked_or_zero(std::move(counts))));
        });
}

} // namespace merivane::db
