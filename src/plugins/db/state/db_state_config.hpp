#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "plugins/db/state/db_state.hpp"
#include "plugins/db/state/sync_scheduler_state.hpp"
#include "plugins/db/worker/worker_environment.hpp"
#include "support/result.hpp"

namespace merivane::db {

// What start-up hands to `db_state_init`. Empty hooks are skipped.
struct DbStateConfig {
    // Compiled once (db_state.cpp), as DbWorkerEnvironment's.
    DbStateConfig();
    DbStateConfig(const DbStateConfig&);
    DbStateConfig(DbStateConfig&&) noexcept;
    DbStateConfig& operator=(const DbStateConfig&);
    DbStateConfig& operator=(DbStateConfig&&) noexcept;
    ~DbStateConfig();

    // Handed to the worker thread (events, toast task, analytics, localized texts).
    DbWorkerEnvironment worker;
    // The application's local data directory (used when APP_DATA_DIR is unset or empty).
    std::function<Result<std::filesystem::path>()> local_data_dir;
    // Checks the contract of the synchronised tables.
    std::function<Result<>()> validate_sync_tables;
    // Builds the sync HTTP client with the given timeout.
    std::function<Result<std::shared_ptr<DbSyncHttpClient>>(std::chrono::seconds timeout)> build_sync_client;
    // True once the application's exit phase has reached "ready".
    std::function<bool()> exit_ready;
    // Starts a scheduled sync tick task (server sync); without it ticks are only booked.
    std::function<void(DbSyncTickTask)> launch_sync_tick;
    DbWorkerTimings worker_timings;
    DbCallOptions call_options;
};

} // namespace merivane::db
