#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "plugins/db/state/db_state.hpp"
#include "plugins/db/state/sync_scheduler_state.hpp"
#include "plugins/db/worker/worker_environment.hpp"
#include "support/observer.hpp"
#include "support/result.hpp"

namespace merivane::db {

// What start-up hands to `db_state_init`, whole: every call is set, by default to what a state
// without the install's has (no resolver, the catalogue's own check, no sync transport, never
// exiting); the observer may be empty.
struct DbStateConfig {
    static constexpr std::string_view host_name = "DbStateConfig";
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
    // Builds the sync HTTP client with the given timeout; by default none (sync has no transport).
    std::function<Result<std::shared_ptr<DbSyncHttpClient>>(std::chrono::seconds timeout)> build_sync_client;
    // True once the application's exit phase has reached "ready".
    std::function<bool()> exit_ready;
    // Told a booked sync tick (server sync starts its task); nobody listening: ticks are only booked.
    Observer<void(DbSyncTickTask)> on_tick_booked;
    DbWorkerTimings worker_timings;
    DbCallOptions call_options;
};
MERIVANE_PORT_MEMBERS(DbStateConfig, worker, local_data_dir, validate_sync_tables, build_sync_client, exit_ready,
                      on_tick_booked, worker_timings, call_options)

} // namespace merivane::db
