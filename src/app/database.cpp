/*
 * Connects the database state to the rest of the shell and shuts it down again. db_state_init
 * fills a DbStateConfig with callbacks for usage events, statistics consent, toasts and paths,
 * then gives the built DbState to the application. shutdown_database finds that state through the
 * process-wide handle, which app_bootstrap_setup sets.
 */
#include "app/database.hpp"

#include "analytics/analytics.hpp"
#include "app/app_exit.hpp"
#include "app/directories.hpp"
#include "app/texts.hpp"
#include "commands/event_emitter.hpp"
#include "types/events/event_types.hpp"
#include "framework/app_handle.hpp"
#include "monitoring/dump_upload_sources.hpp"
#include "plugins/db/state/db_state.hpp"
#include "plugins/notifications/center.hpp"
#include "plugins/notifications/system_toast.hpp"

namespace merivane::app {

void db_state_init(framework::AppHandle& app) {
    db::DbStateConfig config;
    config.worker.app = app;
    // The callbacks that use the application hold their own copy of the handle, as they run after
    // this call has returned.
    config.worker.emit_usage_stats_invalidated = [app](const std::string& context_id) {
        return commands::emit<types::events::CanvasAppUsageStatsInvalidatedEvent>(app, {.context_id = context_id});
    };
    config.worker.set_statistics_consent = [app](db::StatisticsConsent consent) {
        // Anything other than granted or denied becomes Unknown.
        auto value = consent == db::StatisticsConsent::granted  ? analytics::StatisticsConsent::Granted
                     : consent == db::StatisticsConsent::denied ? analytics::StatisticsConsent::Denied
                                                                : analytics::StatisticsConsent::Unknown;
        // The dump upload is scheduled, without delay, only when this call returns true.
        if (analytics::analytics_set_statistics_consent(&app, value)) {
            monitoring::schedule_dump_upload(monitoring::crashpad_schedule(), app, std::chrono::seconds(0));
        }
    };
    // The worker calls this after a change of the active context: the waiting notifications first.
    config.worker.spawn_system_toast_task = [app] {
        notifications::notification_center_flush_pending(app);
        notifications::spawn_system_toast_task(app);
    };
    config.worker.default_profile_name = [] { return localized_text("cefProfile.defaultName"); };
    config.local_data_dir = [] { return root_path(); };
    config.exit_ready = [] { return current_exit_phase() == ExitPhase::Ready; };
    app.manage(std::make_shared<db::DbState>(db::db_state_init(std::move(config))));
}

void shutdown_database() {
    const auto* app = framework::app_handle();
    // Without a handle, as before app_bootstrap_setup has set one, this does nothing.
    if (!app) return;
    if (auto state = app->state<db::DbState>()) db::db_state_shutdown(*state);
}

} // namespace merivane::app
