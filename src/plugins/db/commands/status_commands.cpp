#include "plugins/db/commands/status_commands.hpp"

#include "plugins/db/state/db_log.hpp"
#include "plugins/db/state/sync_scheduler_state.hpp"

namespace merivane::db {
namespace {

// The path as UTF-8 text; bytes that do not form UTF-8 become U+FFFD.
std::string lossy_utf8(const std::string& in) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= in.size();
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) >> 6) == 0x2;
        if (ok && len > 1) {
            // Overlong forms, surrogates and values above U+10FFFF are not UTF-8.
            std::uint32_t cp = c & (0xFF >> (len + 1));
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
            const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= min[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (ok) {
            out.append(in, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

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
        if (storage) storage_path = lossy_utf8(storage->string());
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
