/*
 * Builds the shared block behind the DbState copies, starts the worker on demand and keeps the
 * schedule of the two sync lanes. db_state_init turns start-up failures into stored errors; worker
 * calls then fetch a sender, run on the worker and leave their outcome in the last error. A lane
 * cycles through booking, begin and finish, and the finish books the next tick unless the
 * scheduler was stopped or halted. Generation and token numbers make outdated tasks fall away
 * without being cancelled. Scheduler decisions are taken under its lock and acted on after
 * release, because the mutex is not recursive.
 */
#include "plugins/db/state/db_state.hpp"

#include "plugins/db/state/db_log.hpp"
#include "plugins/db/state/db_state_config.hpp"
#include "plugins/db/sync/catalogue.hpp"
#include "support/env.hpp"
#include "types/db/db_command_records.hpp"

namespace merivane::db {

DbStateConfig::DbStateConfig()
    : local_data_dir([]() -> Result<std::filesystem::path> { return fail("no resolver"); }),
      validate_sync_tables([] { return db::validate_sync_tables(); }),
      build_sync_client([](std::chrono::seconds) -> Result<std::shared_ptr<DbSyncHttpClient>> {
          // A null client counts as a successful build, so db_state_init logs no transport error
          // for it.
          return std::shared_ptr<DbSyncHttpClient>();
      }),
      exit_ready([] { return false; }) {}
DbStateConfig::DbStateConfig(const DbStateConfig&) = default;
DbStateConfig::DbStateConfig(DbStateConfig&&) noexcept = default;
DbStateConfig& DbStateConfig::operator=(const DbStateConfig&) = default;
DbStateConfig& DbStateConfig::operator=(DbStateConfig&&) noexcept = default;
DbStateConfig::~DbStateConfig() = default;

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kSyncHttpTimeout{35};
constexpr std::uint64_t kEarlyWriteDelayMs = 5000;

// The contract check runs first, so a bad table contract fails before any directory is created.
// With APP_DATA_DIR set to /data the result is /data/db; an unset or empty variable falls back to
// the resolver, whose failure ends the initialisation of the storage.
Result<fs::path> resolve_storage_dir(const DbStateConfig& config) {
    if (auto r = config.validate_sync_tables(); !r) return fail(Error::wrap("invalid sync table contract", r.error()));
    fs::path root;
    if (auto from_env = env::get("APP_DATA_DIR"); from_env && !from_env->empty()) {
        root = *from_env;
    } else {
        auto resolved = config.local_data_dir();
        if (!resolved) return fail(Error::wrap("failed to resolve app local data dir", resolved.error()));
        root = *resolved;
    }
    const fs::path storage = root / "db";
    std::error_code ec;
    // An existing directory is no error here, so later starts pass through and only have the
    // permissions set again.
    fs::create_directories(storage, ec);
    if (ec) return fail(Error::wrap("failed to create embedded DB data dir: " + storage.string(), Error(ec.message())));
    // Private from the start; the server's host later hands it to the server account.
    fs::permissions(storage, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return fail(Error::wrap("failed to make the embedded DB data dir private: " + storage.string(), Error(ec.message())));
    return storage;
}

} // namespace

// config, storage_dir, storage_error and transport are written only by db_state_init, before any
// copy of the state exists, and are therefore read without a lock. The other fields change later
// and belong to the mutex declared just above them.
struct DbState::Shared {
    DbStateConfig config;
    std::optional<std::filesystem::path> storage_dir;
    // Why there is no storage directory; set once, by the initialisation.
    std::optional<Error> storage_error;
    DbSyncTransport transport;
    mutable std::mutex last_error_mutex;
    std::optional<std::string> last_error;
    mutable std::mutex worker_mutex;
    std::shared_ptr<DbWorkerHandle> worker;
    // Guarded by worker_mutex like the handle, so worker_running sees both in step.
    bool engine_stopped = false; // the worker's server stopped and does not serve
    mutable std::mutex scheduler_mutex;
    DbSyncSchedulerState scheduler;
};

const std::optional<fs::path>& DbState::storage_dir() const { return shared_->storage_dir; }
const DbSyncTransport& DbState::sync_transport() const { return shared_->transport; }
const DbStateConfig& DbState::config() const { return shared_->config; }
const DbCallOptions& DbState::call_options() const { return shared_->config.call_options; }
std::mutex& DbState::scheduler_mutex() const { return shared_->scheduler_mutex; }
// Hands out the reference without locking; with_scheduler is the way in that holds the mutex for
// the whole access.
DbSyncSchedulerState& DbState::scheduler() const { return shared_->scheduler; }

std::optional<std::string> DbState::last_error() const {
    std::lock_guard lock(shared_->last_error_mutex);
    return shared_->last_error;
}

bool DbState::worker_running() const {
    std::lock_guard lock(shared_->worker_mutex);
    return shared_->worker != nullptr && !shared_->engine_stopped;
}

// Looks only at the slot: a worker whose server has stopped still yields its sender, although
// worker_running is false then.
std::optional<DbWorkerSender> DbState::running_worker_sender() const {
    std::lock_guard lock(shared_->worker_mutex);
    if (!shared_->worker) return std::nullopt;
    return shared_->worker->sender();
}

DbState db_state_init(DbStateConfig config) {
    DbState state;
    state.shared_ = std::make_shared<DbState::Shared>();
    auto& shared = *state.shared_;
    shared.config = commands::whole_host(std::move(config));

    // A missing HTTP client does not touch the last error: it is logged and kept in the transport,
    // where sync_tick_start finds it and ends the tick.
    if (auto client = shared.config.build_sync_client(kSyncHttpTimeout)) {
        shared.transport = std::move(*client);
    } else {
        Error error = Error::wrap("failed to build sync HTTP client", client.error());
        db_logger(kStateLogTarget)->error("[db-sync] failed to initialize HTTP transport: {}", error);
        shared.transport = std::move(error);
    }

    if (auto storage = resolve_storage_dir(shared.config)) {
        shared.storage_dir = std::move(*storage);
    } else {
        // Kept apart from last_error so that db_state_worker_sender can return the full Error on
        // each call, not just its text.
        shared.storage_error = storage.error();
        std::string text = storage.error().render();
        db_logger(kStateLogTarget)->error("[db] failed to initialize embedded DB state: {}", text);
        shared.last_error = std::move(text);
    }
    return state;
}

Result<DbWorkerSender> db_state_worker_sender(const DbState& state) {
    auto& shared = *state.shared_;
    if (!shared.storage_dir) return fail(shared.storage_error.value_or(Error(kStorageUnavailable)));
    // Held across the check and the spawn, so concurrent first calls start one worker: the second
    // waits, then finds the slot filled.
    std::lock_guard lock(shared.worker_mutex);
    // Comes before the slot is looked at, so once exit is ready a slot emptied by
    // db_state_shutdown is not filled again, and a running worker gets no new senders from here
    // either.
    if (shared.config.exit_ready()) return fail(kShuttingDown);
    if (!shared.worker) {
        // A copy, because the callback is wrapped below and the config must keep the unwrapped one
        // for a later spawn.
        DbWorkerEnvironment env = shared.config.worker;
        // A stopped server shows in the status: the worker is not running, the last error says why.
        env.on_engine_status = [weak = std::weak_ptr<DbState::Shared>(state.shared_),
                                also = std::move(env.on_engine_status)](const std::optional<std::string>& stopped) {
            // The weak reference keeps the callback from prolonging the state's life; if the state
            // is gone, only the wrapped observer is told.
            if (auto s = weak.lock()) {
                {
                    // The inner block releases worker_mutex before last_error_mutex is taken, so
                    // the two are not nested here.
                    std::lock_guard lock(s->worker_mutex);
                    s->engine_stopped = stopped.has_value();
                }
                std::lock_guard lock(s->last_error_mutex);
                // An empty status clears the last error, just as it clears engine_stopped.
                s->last_error = stopped;
            }
            also(stopped);
        };
        // A failed spawn returns here with the slot still empty, so the next call tries again.
        auto handle = TRY(db_worker_spawn(*shared.storage_dir, std::move(env), shared.config.worker_timings));
        // A status reported from another thread during the spawn waits for worker_mutex, so it
        // lands after this reset and is not overwritten.
        shared.engine_stopped = false;
        shared.worker = std::make_shared<DbWorkerHandle>(std::move(handle));
    }
    return shared.worker->sender();
}

void db_state_set_last_error(const DbState& state, std::optional<std::string> text) {
    std::lock_guard lock(state.shared_->last_error_mutex);
    state.shared_->last_error = std::move(text);
}

void db_state_shutdown(const DbState& state) {
    // Stopping the scheduler first means no further tick is booked while the worker winds down.
    db_sync_scheduler_stop(state);
    std::shared_ptr<DbWorkerHandle> handle;
    {
        std::lock_guard lock(state.shared_->worker_mutex);
        // Moving the handle out makes a second shutdown find nothing to do.
        handle = std::move(state.shared_->worker);
    }
    // Outside the lock: other threads see the slot empty and are not blocked behind the shutdown.
    if (handle) handle->shutdown();
}

Result<> detail::db_state_call_erased(const DbState& state, DbWorkerRequestKind kind, DbErasedWork work,
                                      DbValueSink sink) {
    auto sender = TRY(db_state_worker_sender(state));
    auto outcome = db_worker_call_erased(sender, kind, std::move(work), state.call_options(), sink);
    db_state_note_worker_result(state, outcome);
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// Sync scheduler bookkeeping

namespace {
void log_sync_debug(const std::string& message) { db_logger(kStateLogTarget)->debug("[db-sync] {}", message); }

// Leaves schedule_token and the last run's time, status and message alone; the token must keep
// growing so that old tasks never match again.
void clear_lane_schedule(DbSyncLaneState& lane) {
    lane.in_flight = false;
    lane.rerun_requested = false;
    lane.next_run_at.reset();
    lane.deadline.reset();
}
} // namespace

// Does nothing when already running, even if halted; a halted scheduler has to be stopped first.
// Both lanes are booked with no delay under the new generation, and if a stop slips in between,
// its higher generation makes these bookings no-ops.
void db_sync_scheduler_start(const DbState& state) {
    std::uint64_t generation = 0;
    bool started = state.with_scheduler([&](DbSyncSchedulerState& s) {
        if (s.running) return false;
        s.running = true;
        s.halted = false;
        s.timing_override.reset();
        generation = ++s.generation;
        return true;
    });
    if (!started) return;
    log_sync_debug(fmt::format("scheduler started: generation={}", generation));
    db_sync_schedule_tick(state, DbSyncLane::read, 0, generation);
    db_sync_schedule_tick(state, DbSyncLane::write, 0, generation);
}

void db_sync_scheduler_stop(const DbState& state) {
    std::uint64_t generation = 0;
    bool stopped = state.with_scheduler([&](DbSyncSchedulerState& s) {
        if (!s.running) return false;
        s.running = false;
        s.halted = false;
        // Raising the number on stop as well as on start outdates running ticks at once: from
        // generation 4, a stop gives 5 and the next start 6, so a tick of 4 can no longer report.
        generation = ++s.generation;
        clear_lane_schedule(s.read);
        clear_lane_schedule(s.write);
        return true;
    });
    if (stopped) log_sync_debug(fmt::format("scheduler stopped: generation={}", generation));
}

void db_sync_schedule_tick(const DbState& state, DbSyncLane lane, std::uint64_t delay_ms, std::uint64_t generation) {
    std::optional<DbSyncTickTask> task = state.with_scheduler([&](DbSyncSchedulerState& s) -> std::optional<DbSyncTickTask> {
        auto& l = s.lane(lane);
        // next_run_at doubles as the mark of a booked lane, so a lane has at most one current
        // booking and a second request is dropped.
        if (generation != s.generation || !s.running || s.halted || l.in_flight || l.next_run_at) return std::nullopt;
        // Very long delays saturate instead of overflowing the clocks.
        const auto delay = std::chrono::milliseconds(std::min<std::uint64_t>(delay_ms, 100ull * 365 * 24 * 3600 * 1000));
        // The cap of 100 years is about 3.15e18 nanoseconds, below the 9.22e18 that a signed
        // 64-bit count holds.
        const auto deadline = std::chrono::steady_clock::now() + delay;
        ++l.schedule_token;
        l.next_run_at = db_sync_utc_text(std::chrono::system_clock::now() + delay);
        l.deadline = deadline;
        return DbSyncTickTask{lane, generation, l.schedule_token, deadline};
    });
    // Called after the lock is released, so the listener may use the scheduler state itself.
    if (task) state.config().on_tick_booked(*task);
}

// Brings the next write tick forward to five seconds from now. A tick due in 20 seconds is
// replaced, one due in 3 seconds stays. After a status other than Idle the request is ignored, so
// a retry delay is not cut short.
void db_sync_request_tick(const DbState& state) {
    std::optional<std::uint64_t> generation = state.with_scheduler([&](DbSyncSchedulerState& s) -> std::optional<std::uint64_t> {
        if (!s.running || s.halted) return std::nullopt;
        if (s.write.in_flight) {
            // The running tick may already have passed the new work; db_sync_tick_finished reads
            // this mark and shortens the next delay.
            s.write.rerun_requested = true;
            return std::nullopt;
        }
        if (s.write.last_status != DbSyncTickStatus::Idle) return std::nullopt;
        const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEarlyWriteDelayMs);
        if (s.write.deadline && *s.write.deadline <= soon) return std::nullopt;
        ++s.write.schedule_token; // a task already scheduled finds its token stale
        // Without this reset db_sync_schedule_tick would take the lane as booked and refuse the
        // earlier tick.
        s.write.next_run_at.reset();
        s.write.deadline.reset();
        return s.generation;
    });
    if (generation) db_sync_schedule_tick(state, DbSyncLane::write, kEarlyWriteDelayMs, *generation);
}

bool db_sync_tick_begin(const DbState& state, const DbSyncTickTask& task) {
    return state.with_scheduler([&](DbSyncSchedulerState& s) {
        auto& lane = s.lane(task.lane);
        // A task booked with token 7 loses to an early request: that raises the token to 8 and its
        // new booking to 9. The fields are left untouched here, as they belong to the newer
        // booking.
        if (task.generation != s.generation || !s.running || lane.schedule_token != task.token) return false;
        lane.next_run_at.reset();
        lane.deadline.reset();
        if (lane.in_flight) return false;
        lane.in_flight = true;
        return true;
    });
}

// Closes a tick that db_sync_tick_begin let in, stores its result and books the lane's next one. A
// result from an older generation is dropped whole, without even a last-run time.
void db_sync_tick_finished(const DbState& state, DbSyncLane lane, std::uint64_t generation, const DbSyncTickOutput& output,
                           std::uint64_t next_delay_ms) {
    std::optional<std::uint64_t> delay = state.with_scheduler([&](DbSyncSchedulerState& s) -> std::optional<std::uint64_t> {
        if (generation != s.generation) return std::nullopt;
        auto& l = s.lane(lane);
        const bool rerun = l.rerun_requested;
        // Has to be cleared before the booking below, which refuses a lane in flight.
        l.in_flight = false;
        l.rerun_requested = false;
        l.last_run_at = db_sync_utc_text(std::chrono::system_clock::now());
        l.last_status = output.status;
        l.last_message = output.message;
        if (output.status == DbSyncTickStatus::TerminalFailure) {
            // A terminal failure in one lane halts both. running stays true, which tells a halt
            // from a stop, and the raised generation outdates the other lane's tick.
            s.halted = true;
            ++s.generation;
            clear_lane_schedule(s.read);
            clear_lane_schedule(s.write);
            return std::nullopt;
        }
        if (!s.running || s.halted) return std::nullopt;
        // A write tick that ends Idle with a rerun requested turns a delay of 30000 into 5000 but
        // keeps one of 1000; other outcomes keep the delay they were given.
        std::uint64_t d = next_delay_ms;
        if (lane == DbSyncLane::write && rerun && output.status == DbSyncTickStatus::Idle)
            d = std::min(d, kEarlyWriteDelayMs);
        return d;
    });
    if (delay) db_sync_schedule_tick(state, lane, *delay, generation);
}

} // namespace merivane::db
