/*
 * Assembles the program's command set from one table of areas, each a name and an install
 * function. install_program runs the table against a registry and hands back an Installed, the
 * type whose start slots app_bootstrap_setup runs. register_command_bodies takes the same path for
 * a registry alone, while program_command_type_list describes the commands' types without
 * installing an area.
 */
#include "app/command_bodies.hpp"

#include "analytics/events.hpp"
#include "analytics/install.hpp"
#include "app/assembly.hpp"
#include "app/shell_install.hpp"
#include "commands/command_catalogue.hpp"
#include "monitoring/install.hpp"
#include "plugins/agent/install.hpp"
#include "plugins/auth/install.hpp"
#include "plugins/browser/install.hpp"
#include "plugins/browser/shutdown/services_install.hpp"
#include "plugins/canvas_clipboard/register_commands.hpp"
#include "plugins/clipboard/install.hpp"
#include "plugins/crash_dumps/crash_dumps.hpp"
#include "plugins/db/install.hpp"
#include "plugins/facilities/install.hpp"
#include "plugins/files/register_commands.hpp"
#include "plugins/keychain/register_commands.hpp"
#include "plugins/notifications/register_commands.hpp"
#include "plugins/rclone/install.hpp"
#include "plugins/window/register_commands.hpp"
#include "updater/register_commands.hpp"

namespace merivane::app {

namespace {

// install_program reaches the areas through this table alone, so a new area needs a row here.
constexpr commands::Area kProgramAreas[] = {
    {"shell", &shell_install},
    {"monitoring", &monitoring::install},
    {"notifications", &notifications::install},
    {"rclone", &rclone::install},
    {"auth", &auth::install},
    {"analytics", &analytics::install},
    {"db", &db::install},
    {"keychain", &keychain::install},
    {"agent", &agent::install},
    {"window", &window::install},
    {"browser", &browser::install},
    {"browser_services", &browser::install_services},
    {"files", &files::install},
    {"crash_dumps", &crash_dumps::install},
    {"updater", &updater::install},
    {"clipboard", &clipboard::install},
    {"canvas_clipboard", &canvas_clipboard::install},
    {"facilities", &facilities::install},
};

} // namespace

// The span stays valid for the whole run, since the table has static storage.
std::span<const commands::Area> program_areas() { return kProgramAreas; }

Result<std::shared_ptr<commands::Installed>> install_program(commands::CommandRegistry& registry,
                                                             framework::Builder* builder) {
    commands::Install install(registry);
    TRY(commands::install_areas(install, program_areas()));
    // With a null builder the bodies are still registered, but manage_states is skipped.
    if (builder) install.manage_states(*builder);
    return install.installed();
}

void register_command_bodies(commands::CommandRegistry& registry) {
    // There is no result to return, so a failed installation panics with the rendered error.
    if (auto installed = install_program(registry, nullptr); !installed) panic(installed.error().render());
}

Result<std::vector<catalogue::CommandDescription>> program_command_type_list(catalogue::TypeCatalogue& catalogue) {
    static constexpr commands::AreaTypeDescriber area_types[] = {
        {catalogue::type_key<analytics::AnalyticsEvent>(), &analytics::describe_analytics_event_type},
    };
    return commands::command_type_list(catalogue, area_types);
}

} // namespace merivane::app
