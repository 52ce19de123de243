#include "monitoring/install.hpp"

#include "commands/ports/analytics_ports.hpp"
#include "monitoring/consent.hpp"
#include "monitoring/dump_upload_sources.hpp"

namespace merivane::monitoring {

void install(commands::Install& in) {
    in.provide(commands::ports::CrashReporting{
        .set_user = [](const std::string& id) { crash_reporter_set_user(id); },
        .schedule_dump_upload = [](const framework::AppHandle& app, std::chrono::seconds delay) {
            schedule_dump_upload(crashpad_schedule(), app, delay);
        }});
}

} // namespace merivane::monitoring
