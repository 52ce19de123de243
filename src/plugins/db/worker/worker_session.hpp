#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "plugins/db/engine/engine_host.hpp"
#include "plugins/db/engine/pg_connection.hpp"
#include "plugins/db/worker/parallel_readers.hpp"
#include "plugins/db/worker/sql_executor.hpp"
#include "plugins/db/worker/worker_environment.hpp"

namespace merivane::db {

inline constexpr const char* kUsageStatsChannel = "canvas_app_usage_stats_invalidated";

// The engine opened for the workspace: the private server and the owner connection.
struct OpenedEngine {
    std::unique_ptr<EngineHost> host;
    std::unique_ptr<PgConnection> conn;
};

// Starts the server of the storage directory (through `start_engine` when given), connects and
// configures the connection.
Result<OpenedEngine> db_connection_open(const std::filesystem::path& storage_dir, const EngineStarter& start_engine = {});

// The worker's own state: owned by the worker thread, never shared.
class DbWorkerSession {
public:
    DbWorkerSession(std::filesystem::path storage_dir, DbWorkerEnvironment env);
    ~DbWorkerSession();
    DbWorkerSession(const DbWorkerSession&) = delete;
    DbWorkerSession& operator=(const DbWorkerSession&) = delete;

    // Opens, migrates and primes on the first call; later calls only return the open duration.
    Result<std::uint64_t> ensure_open();
    bool is_open() const { return conn_ != nullptr; }
    PgConnection& connection() { return *conn_; }
    DbSqlExecutor& executor() { return *executor_; }
    const DbWorkerEnvironment& environment() const { return env_; }
    // The statistics consent last handed to the analytics client.
    StatisticsConsent statistics_consent_state() const { return consent_; }
    void set_statistics_consent_state(StatisticsConsent consent) { consent_ = consent; }
    // The server of the open engine, for tests that must reach it from outside.
    const EngineHost* host() const { return host_.get(); }

    // One statement from outside the program's own code (the agent's language model, for one),
    // on a connection of the read-only role (see ReadonlyReaders). The extended protocol refuses
    // several statements in one text. Callers on other threads use the readers directly.
    Result<Rows> readonly_query(std::string_view sql, const std::vector<Json>& params);

    // Closes the connections and stops the server.
    Result<> close();

private:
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
};

} // namespace merivane::db
