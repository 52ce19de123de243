#include "app/bootstrap.hpp"

#include "app/app_exit.hpp"
#include "app/directories.hpp"
#include "app/locale.hpp"
#include "commands/install.hpp"
#include "framework/app_handle.hpp"
#include "monitoring/consent.hpp"
#include "monitoring/crash_keys.hpp"
#include "monitoring/log_integration.hpp"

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

    // The areas' start slots: their states made with the running application. Their stop slots are
    // a step of the orderly stop, the first added, so it runs after the steps added from here on.
    if (auto installed = app.state<commands::Installed>()) {
        commands::add_area_stop_step(app, installed);
        TRY(installed->run(commands::Sequence::start, app));
    }
    return {};
}

} // namespace merivane::app
