#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "plugins/db/worker/client.hpp"
#include "plugins/db/worker/worker.hpp"
#include "support/result.hpp"

namespace merivane::db {

// Declared in sync_scheduler_state.hpp.
enum class DbSyncLane;
struct DbSyncSchedulerState;
struct DbSyncTickTask;
struct DbSyncTickOutput;
// Declared in db_state_config.hpp.
struct DbStateConfig;

// The HTTP client of the sync ticks; defined by server sync.
class DbSyncHttpClient {
public:
    virtual ~DbSyncHttpClient() = default;
};

// Either the sync ticks' HTTP client or the error that building it gave.
using DbSyncTransport = std::variant<std::shared_ptr<DbSyncHttpClient>, Error>;

// The database's long-lived state: storage directory, last error, the worker's handle and the
// sync bookkeeping. It never touches the database; only the worker thread does. Copies share the
// lock-guarded fields, so a copy can be handed to any thread. Locks: sync scheduler, then worker
// slot, then last error, each held only to copy or replace a few values.
class DbState {
public:
    const std::optional<std::filesystem::path>& storage_dir() const;
    const DbSyncTransport& sync_transport() const;
    const DbStateConfig& config() const;
    const DbCallOptions& call_options() const;

    std::optional<std::string> last_error() const;
    // True while a worker was started and its database server has not stopped.
    bool worker_running() const;
    // A copy of the worker's sender when a worker was started; starts nothing.
    std::optional<DbWorkerSender> running_worker_sender() const;
    // Runs `fn` with the scheduler state under its lock.
    template <class F>
    auto with_scheduler(F&& fn) const {
        std::lock_guard lock(scheduler_mutex());
        return fn(scheduler());
    }

private:
    DbState() = default;
    friend DbState db_state_init(DbStateConfig config);
    friend Result<DbWorkerSender> db_state_worker_sender(const DbState& state);
    friend void db_state_shutdown(const DbState& state);
    friend void db_state_set_last_error(const DbState& state, std::optional<std::string> text);

    std::mutex& scheduler_mutex() const;
    DbSyncSchedulerState& scheduler() const;

    struct Shared;
    std::shared_ptr<Shared> shared_;
};

inline constexpr const char* kStorageUnavailable = "embedded DB storage path is unavailable";
inline constexpr const char* kShuttingDown = "Application is shutting down";

// Builds the state. Never fails: a failed initialisation gives a state without storage directory
// whose last error holds the reason.
DbState db_state_init(DbStateConfig config);
// A request sender; starts the worker on first use (exactly one, also under concurrent calls).
Result<DbWorkerSender> db_state_worker_sender(const DbState& state);
// Records a worker call's outcome: a failure's full text, or clears it on success. The
// initialisation error of a state without storage directory is never cleared.
template <class T>
void db_state_note_worker_result(const DbState& state, const Result<T>& outcome) {
    if (!state.storage_dir()) return;
    db_state_set_last_error(state, outcome ? std::nullopt : std::optional<std::string>(outcome.error().render()));
}
void db_state_set_last_error(const DbState& state, std::optional<std::string> text);
// Stops the sync scheduler and the worker (which answers what is queued first).
void db_state_shutdown(const DbState& state);

namespace detail {
// `db_state_call` on erased types: a success has moved the value into `sink` before it returns.
Result<> db_state_call_erased(const DbState& state, DbWorkerRequestKind kind, DbErasedWork work, DbValueSink sink);
} // namespace detail

// `db_worker_call` with the state's sender (failures to get one are returned unrecorded), then
// the outcome recorded in the last error.
template <class T>
Result<T> db_state_call(const DbState& state, DbWorkerRequestKind kind, DbWork<T> work) {
    detail::DbValueSlot<T> slot;
    return slot.take(detail::db_state_call_erased(state, kind, detail::db_erase_work<T>(std::move(work)), slot.sink()));
}

// Sync scheduler bookkeeping.
void db_sync_scheduler_start(const DbState& state);
void db_sync_scheduler_stop(const DbState& state);
void db_sync_schedule_tick(const DbState& state, DbSyncLane lane, std::uint64_t delay_ms, std::uint64_t generation);
void db_sync_request_tick(const DbState& state);
// Step 2 of a tick task whose deadline has come: true (and the lane marked in flight) when the
// task's generation and token are still current, the scheduler runs and the lane is not busy.
bool db_sync_tick_begin(const DbState& state, const DbSyncTickTask& task);
void db_sync_tick_finished(const DbState& state, DbSyncLane lane, std::uint64_t generation, const DbSyncTickOutput& output,
                           std::uint64_t next_delay_ms);

} // namespace merivane::db
