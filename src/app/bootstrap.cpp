#include "app/bootstrap.hpp"

#include "app/app_exit.hpp"
#include "app/directories.hpp"
#include "app/locale.hpp"
#include "commands/install.hpp"
#include "framework/app_handle.hpp"
#include "app/shell_install.hpp"
#include "monitoring/log_integration.hpp"
#include "monitoring/monitor.hpp"

namespace merivane::app {

Result<> app_bootstrap_setup(framework::AppHandle& app, LogLevel level,
                             std::shared_ptr<commands::TypedBindingsBuilder> bindings) {
    auto config = build_log_plugin(level);
    auto logger = TRY(create_logger(config));
    auto monitor = app.state<monitoring::Monitor>();
    auto wrapped = monitoring::crash_reporter_log_integration(std::move(logger), monitor);
    TRY(install_logger(std::move(wrapped), level));

    if (monitor) {
        monitor->enable_crash_reporting(exit_phase_crash_key(current_exit_phase()), app_locale() == AppLocale::ru,
                                        session_stamp());
        monitor->configure_scope();
        // The consent is product analytics' (unknown, so not granted, until the database reads it).
        if (auto ports = app.state<ShellExitPorts>())
            monitor->set_statistics_consent_source([analytics = ports->analytics] { return analytics->consent_granted(); });
    }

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
