#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ports/port_members.hpp"
#include "framework/app_handle.hpp"
#include "plugins/db/live/live_events.hpp"
#include "plugins/db/mutations/mutation_request_fwd.hpp"
#include "plugins/db/state/active_context_cache.hpp"
#include "plugins/db/worker/readonly_readers.hpp"
#include "support/observer.hpp"
#include "support/result.hpp"

namespace merivane::db {

enum class StatisticsConsent { unknown, granted, denied };

class DbSqlExecutor;

// The browser profile a changed context now uses; none when it was removed or has none.
struct ContextProfileChange {
    std::string context_id;
    std::optional<std::string> profile_id;
    friend bool operator==(const ContextProfileChange&, const ContextProfileChange&) = default;
};

// Runs one mutation's handler inside its open transaction.
using MutationHandler = std::function<Result<>(DbSqlExecutor& tx, const MutationRequest& request)>;

class EngineHost;
// Starts (or provides) the database server of a storage directory.
using EngineStarter = std::function<Result<std::unique_ptr<EngineHost>>(const std::filesystem::path& storage_dir)>;

// What the database worker needs of the running application. Start-up connects these to the
// framework (emit, the toast task, the analytics client, the localized texts); tests record them.
// The observers (`on_*`) may be left empty; every other call is set, by default to the program's
// own (the mutation dispatch table, EngineHost::start, the English profile name), and the worker
// takes the environment whole.
struct DbWorkerEnvironment {
    static constexpr std::string_view host_name = "DbWorkerEnvironment";
    // Compiled once (worker.cpp): each copies, moves or destroys every hook below.
    DbWorkerEnvironment();
    DbWorkerEnvironment(const DbWorkerEnvironment&);
    DbWorkerEnvironment(DbWorkerEnvironment&&) noexcept;
    DbWorkerEnvironment& operator=(const DbWorkerEnvironment&);
    DbWorkerEnvironment& operator=(DbWorkerEnvironment&&) noexcept;
    ~DbWorkerEnvironment();

    // Told that the usage statistics of a context's canvas apps changed (the main window hears it).
    Observer<Result<>(const std::string& context_id)> on_usage_stats_invalidated;
    // Told that the active context changed: starts, without waiting, the task that keeps only the
    // system toasts of the active context.
    Observer<void()> on_active_context_changed;
    // Told the statistics consent (the product-analytics client takes it).
    Observer<void(StatisticsConsent)> on_statistics_consent;
    // The running application: the change events of committed writes go to its windows and
    // in-process listeners, and the embedding hand-off finds its managed state there. Without it
    // nothing is emitted.
    std::optional<framework::AppHandle> app;
    // Replaces the application's typed emitters as the target of the change events.
    std::optional<ProjectionEventSink> projection_events;
    // Told that a context's profile changed or it was removed: brings its browser tabs in line;
    // must not wait for the tabs. Empty while the program has no tabs.
    Observer<void(ContextProfileChange)> on_context_profile_changed;
    // The handler of the mutation request; by default the mutation dispatch table. Tests put
    // statements of their own here to drive the write path.
    MutationHandler mutation_handler;
    // The interface language's name of the default browser profile ("Default" in English).
    std::function<std::string()> default_profile_name;
    // Told on the worker thread when the database server stopped (with the text calls fail with
    // meanwhile) and when it serves again (none).
    Observer<void(const std::optional<std::string>& stopped)> on_engine_status;
    // The server of the storage directory; by default EngineHost::start. Tests hand out databases
    // of one shared server instead.
    EngineStarter start_engine;
    // The pauses before each restart of a stopped server; empty: kServerRestartDelays. Tests
    // shorten them.
    std::vector<std::chrono::milliseconds> server_restart_delays;
    // Bound of one statement of the read-only query request.
    std::chrono::milliseconds readonly_statement_timeout{15000};
    // Bounds of one read-only query's result.
    ResultLimits readonly_limits;
    // The read-only connections, shared by every copy of this environment: the worker opens them
    // once the database is ready and closes them when it closes; callers of the read-only query
    // use them on their own thread.
    std::shared_ptr<ReadonlyReaders> readonly_readers = std::make_shared<ReadonlyReaders>();
    // The application's last known active context, shared by every copy of this environment: the
    // worker writes it, the database's port reads it.
    std::shared_ptr<ActiveContextCache> active_context = std::make_shared<ActiveContextCache>();
};
MERIVANE_PORT_MEMBERS(DbWorkerEnvironment, on_usage_stats_invalidated, on_active_context_changed, on_statistics_consent,
                      app, projection_events, on_context_profile_changed, mutation_handler, default_profile_name,
                      on_engine_status, start_engine, server_restart_delays, readonly_statement_timeout,
                      readonly_limits, readonly_readers, active_context)

} // namespace merivane::db
