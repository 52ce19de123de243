#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <functional>
#include <string>
#include <string_view>

#include "plugins/db/worker/readonly_readers.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace merivane::db {

enum class StatisticsConsent { unknown, granted, denied };

class EngineHost;
// Starts (or provides) the database server of a storage directory.
using EngineStarter = std::function<Result<std::unique_ptr<EngineHost>>(const std::filesystem::path& storage_dir)>;

// What the database worker needs of the running application. Start-up connects these to the
// framework (emit, the toast task, the analytics client, the localized texts); tests record them.
// Every member may be left empty; the worker then skips that step.
struct DbWorkerEnvironment {
    // Tells the main window that the usage statistics of a context's canvas apps changed.
    std::function<Result<>(const std::string& context_id)> emit_usage_stats_invalidated;
    // Starts, without waiting, the task that keeps only the system toasts of the active context.
    std::function<void()> spawn_system_toast_task;
    // Hands the statistics consent to the product-analytics client.
    std::function<void(StatisticsConsent)> set_statistics_consent;
    // The interface language's name of the default browser profile ("Default" in English).
    std::function<std::string()> default_profile_name;
    // The server of the storage directory; EngineHost::start when empty. Tests hand out databases
    // of one shared server instead.
    EngineStarter start_engine;
    // Bound of one statement of the read-only query request.
    std::chrono::milliseconds readonly_statement_timeout{15000};
    // Bounds of one read-only query's result.
    ResultLimits readonly_limits;
    // The read-only connections, shared by every copy of this environment: the worker opens them
    // once the database is ready and closes them when it closes; callers of the read-only query
    // use them on their own thread.
    std::shared_ptr<ReadonlyReaders> readonly_readers = std::make_shared<ReadonlyReaders>();
};

} // namespace merivane::db
