#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "plugins/db/engine/engine_host.hpp"
#include "plugins/db/engine/pg_connection.hpp"
#include "plugins/db/worker/sql_executor.hpp"
#include "plugins/db/worker/worker_environment.hpp"
#include "support/thread_checker.hpp"

namespace merivane::db {

class DbMutationGroup;
class ParallelReaders;

inline constexpr const char* kUsageStatsChannel = "canvas_app_usage_stats_invalidated";

// The engine opened for the workspace: the private server and a connection of the owner role
// (the superuser), for migrations.
struct OpenedEngine {
    std::unique_ptr<EngineHost> host;
    std::unique_ptr<PgConnection> conn;
};

// Starts the server of the storage directory (through `start_engine` when given), connects as the
// owner role and creates the extensions the schema needs.
Result<OpenedEngine> db_connection_open(const std::filesystem::path& storage_dir, const EngineStarter& start_engine);

// How often, and after which pauses, a stopped server is started again before the worker gives up.
inline constexpr std::chrono::milliseconds kServerRestartDelays[] = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(500), std::chrono::seconds(1), std::chrono::seconds(2),
    std::chrono::seconds(4)};
// A server that ran this long since its last restart has a full set of restarts again.
inline constexpr std::chrono::seconds kServerStableRun{30};

// How often the writes' follow-up steps clear change-log entries older than an hour.
inline constexpr std::chrono::seconds kStaleBatchCleanupInterval{60};

// The worker's own state: owned by the worker thread, never shared. Bound to the thread that
// constructs it, as are its write connection and the active-context cache it writes: a call from
// another thread panics.
//
// Its connection runs as the writer role (no superuser); migrations run once, at open, on a
// connection of the owner role. When the server ends or the connection breaks, the next
// `ensure_open` drops every connection (the read-only ones too), starts the server again when it
// ended and connects anew; the restarts follow `kServerRestartDelays`, and after the last one the
// session stays stopped. Meanwhile `ensure_open` fails at once with a text naming the stop and its
// cause, and `environment().on_engine_status` hears of each change.
class DbWorkerSession {
public:
    DbWorkerSession(std::filesystem::path storage_dir, DbWorkerEnvironment env);
    ~DbWorkerSession();
    DbWorkerSession(const DbWorkerSession&) = delete;
    DbWorkerSession& operator=(const DbWorkerSession&) = delete;

    // Opens, migrates and primes on the first call; later calls return the first open's duration,
    // after bringing a stopped server back when a restart is due.
    Result<std::uint64_t> ensure_open();
    // Called from the reaper thread when the server ends, to get the worker to `ensure_open`.
    void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }
    // When the next restart is due while the server is down; none otherwise.
    std::optional<std::chrono::steady_clock::time_point> restart_due() const;
    bool is_open() const { return conn_ != nullptr; }
    PgConnection& connection() {
        thread_.assert_on_owner("DbWorkerSession::connection");
        return *conn_;
    }
    DbSqlExecutor& executor() {
        thread_.assert_on_owner("DbWorkerSession::executor");
        return *executor_;
    }
    const DbWorkerEnvironment& environment() const { return env_; }
    // The statistics consent last handed to the analytics client.
    StatisticsConsent statistics_consent_state() const { return consent_; }
    void set_statistics_consent_state(StatisticsConsent consent) { consent_ = consent; }
    // The group of queued mutations now being written together, if any (see DbMutationGroup).
    DbMutationGroup* mutation_group() const {
        thread_.assert_on_owner("DbWorkerSession::mutation_group");
        return mutation_group_;
    }
    void set_mutation_group(DbMutationGroup* group) {
        thread_.assert_on_owner("DbWorkerSession::set_mutation_group");
        mutation_group_ = group;
    }
    // Runs `step` (a request's reply) now, or, while a group is open, after its COMMIT: a caller
    // hears of a write only once it is committed. The step must stay valid until then.
    void after_commit(std::move_only_function<void()> step);

    // True at most once per `kStaleBatchCleanupInterval` (the first time at once): whether a
    // write's follow-up steps clear the change-log entries left behind for an hour.
    bool stale_batch_cleanup_due();
    // Asks the worker to hand the allocator's free memory back to the system once the current
    // request and its data are gone (after a large one); `take_memory_release` answers once.
    void release_memory_after_request() { release_memory_ = true; }
    bool take_memory_release() { return std::exchange(release_memory_, false); }
    // The server of the open engine, for tests that must reach it from outside.
    const EngineHost* host() const { return host_.get(); }

    // One statement from outside the program's own code (the agent's language model, for one),
    // on a connection of the read-only role (see ReadonlyReaders). The extended protocol refuses
    // several statements in one text. Callers on other threads use the readers directly.
    Result<Rows> readonly_query(std::string_view sql, const std::vector<Json>& params);

    // Closes the connections and stops the server.
    Result<> close();

private:
    Result<> connect_session();
    void drop_connections();
    Result<std::uint64_t> recover();
    void report_stop(std::string text);
    void close_quietly();
    void prime_active_context();
    void prime_statistics_consent();

    std::filesystem::path storage_dir_;
    DbWorkerEnvironment env_;
    std::unique_ptr<EngineHost> host_;
    std::unique_ptr<PgConnection> conn_;
    std::unique_ptr<ParallelReaders> parallel_;
    std::unique_ptr<ConnectionExecutor> executor_;
    std::optional<std::uint64_t> open_duration_ms_;
    StatisticsConsent consent_ = StatisticsConsent::unknown;
    std::string default_profile_name_;
    std::function<void()> wake_;
    // While the server is down: the text calls fail with; the restarts made since it last ran
    // long enough; when the next is due; whether the session gave up.
    std::optional<std::string> stopped_;
    std::size_t restarts_ = 0;
    std::chrono::steady_clock::time_point next_restart_;
    std::chrono::steady_clock::time_point running_since_;
    bool gave_up_ = false;
    std::optional<std::chrono::steady_clock::time_point> last_stale_cleanup_;
    bool release_memory_ = false;
    DbMutationGroup* mutation_group_ = nullptr;
    ThreadChecker thread_;
};

} // namespace merivane::db
