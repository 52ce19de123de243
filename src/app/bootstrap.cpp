#include "app/bootstrap.hpp"

#include "analytics/analytics.hpp"
#include "app/app_exit.hpp"
#include "app/auth_startup.hpp"
#include "app/database.hpp"
#include "app/directories.hpp"
#include "framework/app_handle.hpp"
#include "app/locale.hpp"
#include "app/rclone_startup.hpp"
#include "monitoring/consent.hpp"
#include "monitoring/crash_keys.hpp"
#include "monitoring/log_integration.hpp"
#include "plugins/auth/auth_state.hpp"
#include "plugins/rclone/rclone_state.hpp"
#include "support/json/wire.hpp"

namespace merivane::app {

Result<> app_bootstrap_setup(framework::AppHandle& app, LogLevel level,
                             std::shared_ptr<commands::TypedBindingsBuilder> bindings) {
    auto config = build_log_plugin(level);
    auto logger = TRY(create_logger(config));
    auto wrapped = monitoring::crash_reporter_log_integration(std::move(logger));
    TRY(install_logger(std::move(wrapped), level));

    monitoring::enable_crash_reporting(exit_phase_crash_key(current_exit_phase()), app_locale() == AppLocale::ru,
                                       session_stamp());
    monitoring::crash_reporter_configure_scope();

    auto registry = app.state<commands::EventRegistry>();
    if (!registry) {
        registry = std::make_shared<commands::EventRegistry>();
        app.manage(registry);
    }
    if (bindings) registry->insert_all(bindings->events());

    framework::set_app_handle(app);

    app.manage(rclone::rclone_state_new(rclone_environment(app)));
    app.manage(auth::auth_state_new(app, auth_environment(app)));
    analytics::analytics_init(app, {.local_data_folder = app_local_data_path,
                                   .auth_session = [app]() -> std::optional<Json> {
                                       // None until the sign-in state has set a session.
                                       auto auth = app.state<auth::AuthState>();
                                       if (!auth || auth->with_fields([](const auth::AuthFields& f) { return f.generation; }) == 0)
                                           return std::nullopt;
                                       return MUST(parse_json(wire::to_text(auth::auth_get_session(*auth))));
                                   },
                                   .set_crash_reporter_user = [](const std::string& id) { monitoring::crash_reporter_set_user(id); }});
    db_state_init(app);
    return {};
}

} // namespace merivane::app
