/*
 * Carries a booked sync tick from claim to rebooking and does the read lane's work. A read tick
 * settles user, credentials and transport, gets fetch groups from the worker, fetches each group
 * in parallel and applies the answers one by one on the worker. Before each answer is used,
 * session, database user and scheduler generation are checked again, since they can change during
 * the network wait. Expected endings travel as a DbSyncTickOutput, while an Error becomes a
 * terminal failure in sync_tick_task. After sign-in changes, the last function decides whether the
 * scheduler stops, restarts or is left alone.
 */
#include "plugins/db/state/sync_read_tick.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "plugins/db/state/db_client_calls.hpp"
#include "plugins/db/state/db_log.hpp"
#include "plugins/db/state/sync_write_tick.hpp"
#include "plugins/db/sync/transport/shape_transport.hpp"
#include "plugins/db/worker/sync_requests.hpp"
#include "types/db/db_command_records.hpp"

namespace merivane::db {
namespace {

using K = SyncTransportError::Kind;

// Returns its argument so that each exit of the read tick can log and return in one expression; an
// output without text logs nothing.
DbSyncTickOutput logged(DbSyncTickOutput output) {
    if (auto text = db_sync_tick_output_text("read", output)) db_logger(kStateLogTarget)->debug("[db-sync] {}", *text);
    return output;
}

// Asks for another try after one second. If the abort came from a changed generation,
// db_sync_tick_finished drops the output and nothing is booked.
DbSyncTickOutput aborted(std::string message) { return {1000, std::move(message), DbSyncTickStatus::Aborted}; }

// Runs every fetch of a group at once on the blocking pool and waits for all, in request order.
std::vector<ShapeFetchResult> fetch_group(const DbSyncTickEnvironment& env, const SyncHttpTransport& transport,
                                          const std::vector<ShapeFetchRequest>& group) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::size_t left = 0;
        std::vector<std::optional<ShapeFetchResult>> results;
    };
    // Owned jointly with the tasks: the waiter can return while the last task is still releasing
    // the mutex, which must outlive that.
    auto shared = std::make_shared<Shared>();
    // Set to the full count before the first spawn; counting up while spawning could let a fast
    // first fetch reach zero early.
    shared->left = group.size();
    shared->results.resize(group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
        // Transport and request are copied into the task, so it does not depend on the caller's
        // variables.
        auto task = [shared, transport, request = group[i], i] {
            auto result = shape_stream_fetch(transport, request);
            // Locked only after the fetch, otherwise the fetches would run one after another.
            std::lock_guard lock(shared->mutex);
            // The slot follows the request's index, so a third request that finishes first still
            // comes third in the result.
            shared->results[i] = std::move(result);
            if (--shared->left == 0) shared->done.notify_all();
        };
        env.spawn_blocking(std::move(task));
    }
    std::unique_lock lock(shared->mutex);
    // The predicate is checked before sleeping, so an empty group returns an empty list at once,
    // and a group that finished before this line is not missed.
    shared->done.wait(lock, [&] { return shared->left == 0; });
    std::vector<ShapeFetchResult> out;
    for (auto& r : shared->results) out.push_back(std::move(*r));
    return out;
}

// Turns a fetch error into the tick's output, and for some kinds first records a status for the
// shape on the worker. If that recording fails, its Error replaces the output and the tick ends as
// a terminal failure.
Result<DbSyncTickOutput> transport_failed(const DbState& state, const DbSyncTimings& timings, const std::string& user_id,
                                          const std::string& key, const SyncTransportError& error) {
    db_logger(kStateLogTarget)
        ->warn("[db-sync] shape transport failed: table={}, kind={}, retryAfterMs={}, message={}", key,
               sync_transport_error_kind_text(error.kind),
               error.retry_after_ms ? std::to_string(*error.retry_after_ms) : std::string("none"), error.message);
    // The work captures copies because it runs on the worker thread.
    auto record = [&](std::string status) -> Result<> {
        return db_state_call<void>(state, DbWorkerRequestKind::sync_shape_state_update,
                                   [user_id, key, status, message = error.message](DbWorkerSession& session) {
                                       return db_worker_sync_shape_state_update(session, user_id, key, status, message);
                                   });
    };
    switch (error.kind) {
    case K::MustRefetch:
        TRY(record("must_refetch"));
        return DbSyncTickOutput{timings.retry_delay_ms, error.message, DbSyncTickStatus::RetryableFailure};
    // Both kinds halt the scheduler through the terminal status, so they are not retried on a
    // timer.
    case K::Unauthorized:
    case K::Terminal:
        TRY(record("error"));
        return DbSyncTickOutput{timings.retry_delay_ms, error.message, DbSyncTickStatus::TerminalFailure};
    // Leaves the shape's stored state as it is. A server hint of 200 ms becomes 1000, one of two
    // hours becomes one hour, and without a hint the configured delay goes through the same
    // limits.
    case K::Retryable:
        return DbSyncTickOutput{sync_clamp_retry_delay(error.retry_after_ms.value_or(timings.retry_delay_ms)),
                                error.message, DbSyncTickStatus::RetryableFailure};
    }
    // Reached only by a kind that no case names; it halts the scheduler without recording
    // anything.
    return DbSyncTickOutput{timings.retry_delay_ms, error.message, DbSyncTickStatus::TerminalFailure};
}

const char* stream_status_text(ShapeStreamStatus status) {
    return status == ShapeStreamStatus::Live ? "Live" : "CatchingUp";
}

} // namespace

// Keeps a delay between one second and one hour, so that a hint of zero cannot make the tick spin.
std::uint64_t sync_clamp_retry_delay(std::uint64_t delay_ms) { return std::clamp<std::uint64_t>(delay_ms, 1000, 3600000); }

// Answers false when no match call is bound or when one of the three checks fails; a failed user
// query is an Error instead. The local session check comes first and spares the worker query when
// it already fails.
Result<bool> sync_user_still_current(const DbSyncTickEnvironment& env, const SyncTickAccess& access,
                                     const std::string& user_id, const DbState& state, std::uint64_t generation) {
    if (!env.auth.matches || !env.auth.matches(access, user_id)) return false;
    auto current = TRY(db_worker_current_user_query(state));
    // An empty current user, as after a sign-out, also compares unequal.
    if (current != user_id) return false;
    // Checked last because the scheduler may have been stopped while the query waited for the
    // worker.
    return sync_scheduler_still_current(state, generation);
}

bool sync_scheduler_still_current(const DbState& state, std::uint64_t generation) {
    // All three fields are read under one lock, so they belong to the same moment.
    return state.with_scheduler([&](DbSyncSchedulerState& s) { return s.running && !s.halted && s.generation == generation; });
}

// The common opening of a tick: it yields either an output that ends the tick or the user, access
// and transport to go on with. A backend URL that cannot be normalised fails even when nobody is
// signed in, since it is settled first.
Result<std::variant<DbSyncTickOutput, SyncTickStart>> sync_tick_start(const DbSyncTimings& timings, const DbState& state,
                                                                      const DbSyncTickEnvironment& env,
                                                                      std::uint64_t idle_delay_ms, std::string_view tick) {
    const auto base_url = TRY(db_sync_normalize_backend_url(timings.api_base_url, [&] { return env.api_base_url(); }));
    auto user = TRY(db_worker_current_user_query(state));
    // No user is a normal state: the lane idles and looks again after the given delay, without
    // asking sign-in for a token.
    if (!user) return DbSyncTickOutput{idle_delay_ms, std::nullopt, DbSyncTickStatus::Idle};

    auto credentials = TRY(sync_tick_credentials(env.auth, *user));
    if (auto* output = std::get_if<DbSyncTickOutput>(&credentials)) return std::move(*output);
    auto access = std::get<SyncTickAccess>(std::move(credentials));

    auto transport = [&]() -> Result<SyncHttpTransport> {
        const auto& client = state.sync_transport();
        if (const auto* error = std::get_if<Error>(&client)) return fail(Error::wrap("sync HTTP transport is unavailable", *error));
        return sync_backend_config(std::get<std::shared_ptr<DbSyncHttpClient>>(client), base_url, access.access_token);
    }();
    if (!transport) {
        // Redacted before use, because the text goes to the log and, through the output, into the
        // lane's stored last message.
        const std::string text = redact_secret(transport.error().render(), access.access_token);
        db_logger(kStateLogTarget)->warn("[db-sync] {} tick HTTP client init failed: {}", tick, text);
        return DbSyncTickOutput{timings.retry_delay_ms, text, DbSyncTickStatus::TerminalFailure};
    }
    return SyncTickStart{std::move(*user), std::move(access), std::move(*transport)};
}

Result<DbSyncTickOutput> sync_read_tick(const DbSyncTimings& timings, const DbState& state,
                                        const DbSyncTickEnvironment& env, std::uint64_t generation) {
    auto log = db_logger(kStateLogTarget);
    auto started = TRY(sync_tick_start(timings, state, env, timings.read_delay_ms, "read"));
    if (auto* output = std::get_if<DbSyncTickOutput>(&started)) return logged(std::move(*output));
    auto& start = std::get<SyncTickStart>(started);
    const std::string user_id = start.user_id;
    const SyncTickAccess access = start.access;
    std::optional<SyncHttpTransport> transport(std::move(start.transport));
    auto groups = TRY(db_state_call<ShapeFetchGroups>(state, DbWorkerRequestKind::sync_read_preparation,
                                                      [user_id](DbWorkerSession& session) {
                                                          return db_worker_sync_read_preparation(session, user_id);
                                                      }));
    // Shared by all groups: once a shape has changed something, the tick reports Applied even if
    // later groups bring nothing.
    DbSyncTickStatus status = DbSyncTickStatus::Idle;
    for (const auto& group : groups) {
        bool more_pending = false;
        for (auto& result : fetch_group(env, *transport, group)) {
            // Repeated for each result, since every apply takes time too. On a change the
            // remaining fetched results are discarded, while shapes applied earlier in the tick
            // stay applied.
            if (!TRY(sync_user_still_current(env, access, user_id, state, generation))) {
                log->warn("[db-sync] read tick aborted: sync auth changed before apply");
                return logged(aborted(kSyncAuthChanged));
            }
            // Handled in request order, so shapes ahead of the failed one have been applied and
            // those behind it are dropped with the tick.
            if (auto* error = std::get_if<SyncTransportError>(&result.outcome))
                return logged(TRY(transport_failed(state, timings, user_id, result.shape_key, *error)));

            ShapeApplyRequest request{user_id, result.shape_key, std::get<ShapeStreamResponse>(std::move(result.outcome))};
            auto applied = db_state_call<ShapeApplyOutcome>(
                state, DbWorkerRequestKind::sync_shape_apply,
                [request = std::move(request)](DbWorkerSession& session) { return db_worker_sync_shape_apply(session, request); });
            if (!applied) {
                // The user can still change between the check above and the worker's turn. The
                // mark sorts this case out as an abort that may be retried; an unmarked error goes
                // on as an Error and halts the scheduler.
                if (applied.error().has_mark(kSyncUserChangedMark)) {
                    log->warn("[db-sync] read tick aborted: sync user changed before apply");
                    return logged(aborted(kSyncAuthChanged));
                }
                return fail(Error::wrap("shape apply failed for table " + result.shape_key, applied.error()));
            }
            if (const auto* done = std::get_if<ShapeApplied>(&*applied)) {
                const auto& c = done->counts;
                // Rows that only bring back this client's own writes do not count as news: 3
                // applied with 3 own echoes, none deleted or skipped, leaves the status as it was,
                // while 4 applied with 3 echoes makes it Applied.
                if (c.applied > c.own_echoes || c.deleted != 0 || c.skipped != 0) {
                    log->debug("[db-sync] shape applied: table={}, applied={}, deleted={}, skipped={}, ownEchoes={}, status={}",
                               result.shape_key, c.applied, c.deleted, c.skipped, c.own_echoes,
                               stream_status_text(done->status));
                    status = DbSyncTickStatus::Applied;
                }
                // Only noted here, so the rest of the group is still applied before the tick ends
                // early.
                if (done->status == ShapeStreamStatus::CatchingUp) more_pending = true;
            } else if (const auto* refetch = std::get_if<ShapeRefetchRequested>(&*applied)) {
                log->warn("[db-sync] shape apply requested refetch: table={}, message={}", result.shape_key, refetch->message);
                // Retryable, so the lane is booked again after the configured delay; the recovery
                // failure below is terminal and halts both lanes.
                return logged({timings.retry_delay_ms, refetch->message, DbSyncTickStatus::RetryableFailure});
            } else {
                const auto& recovery = std::get<ShapeRecoveryFailed>(*applied);
                log->warn("[db-sync] shape recovery failed: table={}, message={}", result.shape_key, recovery.message);
                return logged({timings.retry_delay_ms, recovery.message, DbSyncTickStatus::TerminalFailure});
            }
        }
        // Later groups wait until no shape of this one is catching up. The next tick follows after
        // 100 ms and begins again with a fresh preparation from the worker.
        if (more_pending) return logged({100, std::nullopt, status});
    }
    return logged({timings.read_delay_ms, std::nullopt, status});
}

void sync_tick_task(const DbState& state, const DbSyncTickEnvironment& env, const DbSyncTickTask& task) {
    // A stale task must leave without reporting: db_sync_tick_finished would clear the in-flight
    // mark of whichever tick holds the lane.
    if (!db_sync_tick_begin(state, task)) return;
    // Copied out under the lock, so the whole tick works with one set of timings even if the
    // override changes meanwhile.
    auto timing_override = state.with_scheduler([](DbSyncSchedulerState& s) { return s.timing_override; });
    const auto timings = db_sync_resolve_timings(timing_override, "");
    const bool read = task.lane == DbSyncLane::read;
    // Runs without the scheduler lock, which lets a stop go through during the tick; the tick
    // notices it by its generation.
    Result<DbSyncTickOutput> ran =
        read ? sync_read_tick(timings, state, env, task.generation) : sync_write_tick(timings, state, env, task.generation);
    // An Error from any step ends here as a terminal failure, so it halts the scheduler rather
    // than being retried.
    DbSyncTickOutput output = ran ? std::move(*ran)
                                  : DbSyncTickOutput{timings.retry_delay_ms, ran.error().render(),
                                                     DbSyncTickStatus::TerminalFailure};
    if (output.status == DbSyncTickStatus::Aborted || output.status == DbSyncTickStatus::RetryableFailure ||
        output.status == DbSyncTickStatus::TerminalFailure)
        db_logger(kStateLogTarget)
            ->warn("[db-sync] {} tick {}: {}", read ? "read" : "write", db_sync_tick_status_log(output.status),
                   output.message.value_or("without message"));
    // An output without its own delay takes the usual one of its lane.
    const std::uint64_t delay = output.next_delay_ms.value_or(read ? timings.read_delay_ms : timings.write_delay_ms);
    // Every tick that began has to arrive here, because the lane stays in flight and refuses
    // bookings until then.
    db_sync_tick_finished(state, task.lane, task.generation, output, delay);
}

// Guards the start against syncing a database that still belongs to another user. A failed query
// and a database without a user both answer false, which puts the start off until the next call.
bool sync_scheduler_user_matches(const Result<std::optional<std::string>>& current, const std::string& session_user) {
    if (!current) {
        db_logger(kStateLogTarget)->warn("[db-sync] scheduler start deferred: failed to read current DB user: {}", current.error());
        return false;
    }
    if (*current != session_user) {
        db_logger(kStateLogTarget)
            ->debug("[db-sync] scheduler start deferred: authUserId={}, dbUserId={}", session_user, current->value_or("none"));
        return false;
    }
    return true;
}

void ensure_sync_scheduler_started_after_sign_in(const DbState& state, const std::optional<std::string>& session_user) {
    if (!session_user) {
        // Signed out: the raised generation also makes a tick still under way fail its next check.
        db_sync_scheduler_stop(state);
        return;
    }
    const auto [running, halted] =
        state.with_scheduler([](DbSyncSchedulerState& s) { return std::pair{s.running, s.halted}; });
    // A healthy scheduler is left alone, so a token refresh does not outdate its running ticks.
    if (running && !halted) return;
    if (!sync_scheduler_user_matches(db_worker_current_user_query(state), *session_user)) return;
    // A halted scheduler of this user runs again after a sign-in or refresh.
    if (halted) db_sync_scheduler_stop(state);
    // A start is ignored while running is set, and a halt leaves it set; the stop just above is
    // what lets a halted scheduler start again.
    db_sync_scheduler_start(state);
}

} // namespace merivane::db
