#include "app/bootstrap.hpp"

#include "analytics/analytics.hpp"
#include "app/app_exit.hpp"
#include "app/auth_startup.hpp"
#include "app/database.hpp"
#include "framework/app_handle.hpp"
#include "monitoring/crash_reporter.hpp"
#include "plugins/auth/auth_state.hpp"
#include "plugins/rclone/rclone_state.hpp"

namespace merivane::app {

Result<> app_bootstrap_setup(framework::AppHandle& app, LogLevel level,
                             std::shared_ptr<commands::TypedBindingsBuilder> bindings) {
    auto config = build_log_plugin(level);
    auto logger = TRY(create_logger(config));
    auto wrapped = monitoring::crash_reporter_log_integration(std::move(logger));
    TRY(install_logger(std::move(wrapped), level));

    monitoring::enable_crash_reporting(std::string(exit_phase_crash_key(current_exit_phase())));
    monitoring::crash_reporter_configure_scope();

    auto registry = app.state<commands::EventRegistry>();
    if (!registry) {
        registry = std::make_shared<commands::EventRegistry>();
        app.manage(registry);
    }
    if (bindings) registry->insert_all(bindings->events());

    framework::set_app_handle(app);

    app.manage(rclone::rclone_state_new());
    app.manage(auth::auth_state_new(app, auth_environment(app)));
    analytics::analytics_init(app);
    db_state_init(app);
    return {};
}

} // namespace merivane::app
