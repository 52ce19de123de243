#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/result.hpp"

namespace merivane::db {

enum class StatisticsConsent { unknown, granted, denied };

// What the database worker needs of the running application. Start-up connects these to the
// framework (emit, the toast task, the analytics client, the localized texts); tests record them.
// Every member may be left empty; the worker then skips that step.
struct DbWorkerEnvironment {
    // Emits an event with a payload to the window with this label.
    std::function<Result<>(std::string_view window_label, std::string_view event, Json payload)> emit_to;
    // Starts, without waiting, the task that keeps only the system toasts of the active context.
    std::function<void()> spawn_system_toast_task;
    // Hands the statistics consent to the product-analytics client.
    std::function<void(StatisticsConsent)> set_statistics_consent;
    // The interface language's name of the default browser profile ("Default" in English).
    std::function<std::string()> default_profile_name;
    // Bound of one statement of the read-only query request.
    std::chrono::milliseconds readonly_statement_timeout{15000};
};

} // namespace merivane::db
