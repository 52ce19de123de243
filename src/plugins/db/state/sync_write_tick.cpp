/*
 * Sends one prepared outbox batch to the server and records what became of it, returning the
 * status and delay for the lane's next tick. Control runs through the shared tick start, batch
 * preparation in the worker and the HTTP post, then into a branch chosen by the answer. Sign-in,
 * database user and scheduler generation may change while the post is under way, so they are
 * checked again before its result is recorded; an unauthorized answer is booked for retry either
 * way. A failing worker call ends the tick early with its error.
 */
#include "plugins/db/state/sync_write_tick.hpp"

#include "plugins/db/state/db_client_calls.hpp"
#include "plugins/db/state/db_log.hpp"
#include "plugins/db/sync/outbox/write_transport.hpp"
#include "plugins/db/sync/shape/apply_transaction.hpp"
#include "plugins/db/worker/sync_requests.hpp"
#include "plugins/db/worker/worker_requests.hpp"
#include "types/db/db_command_records.hpp"

namespace merivane::db {
namespace {

using WriteKind = SyncTransportError::Kind;

// After a sent batch the next tick is asked for almost at once, so several waiting batches go out
// in quick succession instead of a full write delay apart.
constexpr std::uint64_t kWriteSentDelayMs = 100;
constexpr std::uint64_t kWriteAbortDelayMs = 1000;
constexpr std::uint64_t kWriteUnauthorizedDelayMs = 30000;
constexpr std::uint64_t kWriteTerminalDelayMs = 60000;

// Each tick output passes through here on its way out, so an outcome is logged once and returned
// unchanged. Errors that leave through TRY do not.
DbSyncTickOutput write_logged(DbSyncTickOutput output) {
    if (auto text = db_sync_tick_output_text("write", output)) db_logger(kStateLogTarget)->debug("[db-sync] {}", *text);
    return output;
}

// The warning says at which point the change was noticed; the output carries the same message for
// each abort.
DbSyncTickOutput write_aborted(std::string_view warning) {
    db_logger(kStateLogTarget)->warn("[db-sync] write tick aborted: {}", warning);
    return write_logged({kWriteAbortDelayMs, std::string(kSyncAuthChanged), DbSyncTickStatus::Aborted});
}

// The lambda captures copies of the id and message, so it holds no reference to the caller's
// strings.
Result<> write_retryable_update(const DbState& state, const std::string& batch_id, std::uint64_t delay_ms,
                                const std::string& message) {
    return db_state_call<void>(state, DbWorkerRequestKind::sync_retryable_write_update,
                               [batch_id, delay_ms, message](DbWorkerSession& session) {
                                   return db_worker_sync_retryable_write_update(session, delay_ms, batch_id, message);
                               });
}

Result<> write_terminal_update(const DbState& state, const std::string& batch_id, const std::string& message) {
    return db_state_call<void>(state, DbWorkerRequestKind::terminal_sync_write_update,
                               [batch_id, message](DbWorkerSession& session) {
                                   return db_worker_terminal_sync_write_update(session, batch_id, message);
                               });
}

} // namespace

Result<DbSyncTickOutput> sync_write_tick(const DbSyncTimings& timings, const DbState& state,
                                         const DbSyncTickEnvironment& env, std::uint64_t generation) {
    auto log = db_logger(kStateLogTarget);
    auto started = TRY(sync_tick_start(timings, state, env, timings.write_delay_ms, "write"));
    // A tick that cannot start has its output ready, with the status and delay chosen by the
    // common start.
    if (auto* output = std::get_if<DbSyncTickOutput>(&started)) return write_logged(std::move(*output));
    auto& start = std::get<SyncTickStart>(started);
    const std::string user_id = start.user_id;
    const SyncTickAccess access = start.access;
    // The transport is moved out of `start`, so from here on it may be used only through this
    // variable.
    std::optional<SyncHttpTransport> transport(std::move(start.transport));
    const std::uint64_t limit = timings.write_batch_limit;
    auto prepared = TRY(db_state_call<std::optional<PreparedOutboxBatch>>(
        state, DbWorkerRequestKind::sync_write_preparation,
        [user_id, limit](DbWorkerSession& session) { return db_worker_sync_write_preparation(session, user_id, limit); }));
    // An empty outbox is no failure: the lane waits its normal write delay, and without a message
    // nothing is logged.
    if (!prepared) return write_logged({timings.write_delay_ms, std::nullopt, DbSyncTickStatus::Idle});
    const std::string batch_id = prepared->client_batch_id;
    // The count serves the log line only. A request that is no object, or has no "mutations"
    // array, counts as 0 and is still posted.
    const auto mutations = prepared->request.is_object() ? prepared->request.find("mutations") : prepared->request.end();
    const std::size_t count =
        prepared->request.is_object() && mutations != prepared->request.end() && mutations->is_array() ? mutations->size() : 0;
    log->debug("[db-sync] write batch prepared: clientBatchId={}, mutationCount={}", batch_id, count);

    auto posted = sync_write_post(*transport, prepared->request, std::move(prepared->request_text));
    // Evaluated at each call, so a failure branch learns the state after the post rather than that
    // at the tick's start.
    auto still_current = [&]() { return sync_user_still_current(env, access, user_id, state, generation); };

    if (auto* body = std::get_if<Json>(&posted)) {
        // The checks of sync_user_still_current, in its order, and the apply in one call of the
        // worker: the database user and the scheduler are read there, and nothing is applied
        // unless both are still current.
        if (!env.auth.matches || !env.auth.matches(access, user_id)) return write_aborted("sync auth changed before apply");
        using Applied = std::optional<Result<WriteResponseCounts>>;
        // Three results are kept apart: an error of the call itself leaves through TRY, an empty
        // optional means the user or scheduler is no longer current, and an inner error means the
        // apply failed. The inner error must not leave through TRY, because it has to be recorded
        // against the batch.
        auto outcome = TRY(db_state_call<Applied>(
            state, DbWorkerRequestKind::sync_write_response_apply,
            [state, generation, user_id, batch_id, response = std::move(*body)](DbWorkerSession& session) -> Result<Applied> {
                if (TRY(db_worker_current_user(session)) != user_id || !sync_scheduler_still_current(state, generation))
                    return Applied();
                return Applied(db_worker_sync_write_response_apply(session, user_id, batch_id, response));
            }));
        if (!outcome) return write_aborted("sync auth changed before apply");
        auto& applied = *outcome;
        if (!applied) {
            // This text goes into the log, the worker's record and the tick's output, so the
            // access token is removed first.
            const std::string text = redact_secret(applied.error().render(), access.access_token);
            // Tested before the terminal update: a user change during the apply aborts the tick
            // and must not mark the batch as failed for good.
            if (applied.error().has_mark(kSyncUserChangedMark)) return write_aborted("sync user changed before apply");
            log->warn("[db-sync] write response apply failed: clientBatchId={}, message={}", batch_id, text);
            TRY(write_terminal_update(state, batch_id, text));
            return write_logged({kWriteTerminalDelayMs, text, DbSyncTickStatus::TerminalFailure});
        }
        // Rejected mutations raise the log level but do not fail the batch: "accepted=3,
        // rejected=1" is still reported as Sent.
        if (applied->rejected != 0)
            log->warn("[db-sync] write batch accepted with rejected mutations: clientBatchId={}, accepted={}, rejected={}",
                      batch_id, applied->accepted, applied->rejected);
        else
            log->debug("[db-sync] write batch accepted: clientBatchId={}, accepted={}, rejected={}", batch_id,
                       applied->accepted, applied->rejected);
        return write_logged({kWriteSentDelayMs,
                             "accepted=" + std::to_string(applied->accepted) + ", rejected=" + std::to_string(applied->rejected),
                             DbSyncTickStatus::Sent});
    }

    const auto& error = std::get<SyncTransportError>(posted);
    // The first two cases return in each path; the others break out to the terminal handling below
    // the switch.
    switch (error.kind) {
    case WriteKind::Retryable: {
        if (!TRY(still_current())) return write_aborted("sync auth changed after retryable failure");
        // A delay given by the server wins over the configured one. The clamped value goes to both
        // the batch record and the output, so the batch and the next tick wait equally long.
        const std::uint64_t wait = sync_clamp_retry_delay(error.retry_after_ms.value_or(timings.retry_delay_ms));
        log->warn("[db-sync] write transport retryable failure: clientBatchId={}, retryAfterMs={}, message={}", batch_id,
                  wait, error.message);
        TRY(write_retryable_update(state, batch_id, wait, error.message));
        return write_logged({wait, error.message, DbSyncTickStatus::RetryableFailure});
    }
    case WriteKind::Unauthorized: {
        // With the sign-in unchanged, the batch is booked for retry although the tick reports
        // TerminalFailure: the failure lies with the access, not with the batch.
        if (TRY(still_current())) {
            TRY(write_retryable_update(state, batch_id, kWriteUnauthorizedDelayMs, error.message));
            return write_logged({kWriteUnauthorizedDelayMs, error.message, DbSyncTickStatus::TerminalFailure});
        }
        // The refusal met a sign-in that is no longer current, so the batch is booked with the
        // auth-change message instead of the server's.
        TRY(write_retryable_update(state, batch_id, kWriteUnauthorizedDelayMs, kSyncAuthChanged));
        return write_aborted("sync auth changed after unauthorized response");
    }
    case WriteKind::MustRefetch:
    case WriteKind::Terminal: break;
    }
    // Without this check, an answer to an outdated sign-in could fail the batch for good.
    if (!TRY(still_current())) return write_aborted("sync auth changed after terminal failure");
    log->warn("[db-sync] write transport terminal failure: clientBatchId={}, kind={}, message={}", batch_id,
              sync_transport_error_kind_text(error.kind), error.message);
    TRY(write_terminal_update(state, batch_id, error.message));
    return write_logged({kWriteTerminalDelayMs, error.message, DbSyncTickStatus::TerminalFailure});
}

} // namespace merivane::db
