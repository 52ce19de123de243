#include "monitoring/install.hpp"

#include "commands/ports/analytics_ports.hpp"
#include "framework/app_handle.hpp"
#include "monitoring/dump_upload_sources.hpp"

namespace merivane::monitoring {

void install(commands::Install& in) {
    // The run's Monitor is the application's state (the assembly manages it); without one there is
    // no crash reporting to reach.
    in.provide(commands::ports::CrashReporting{
        .set_user =
            [](const framework::AppHandle& app, const std::string& id) {
                if (auto monitor = app.state<Monitor>()) monitor->set_user(id);
            },
        .schedule_dump_upload =
            [](const framework::AppHandle& app, std::chrono::seconds delay) {
                if (auto monitor = app.state<Monitor>()) schedule_dump_upload(monitor->crashpad_schedule(), app, delay);
            }});
}

} // namespace merivane::monitoring
