#pragma once

#include <memory>
#include <vector>

#include "support/catalogue/type_description.hpp"
#include "support/result.hpp"

namespace merivane::catalogue {
class TypeCatalogue;
}
namespace merivane::commands {
class CommandRegistry;
class LaunchRoute;
}
namespace merivane::notifications {
struct NotificationsEnvironment;
}

namespace merivane::app {

// Fills the application's command registry: each area registers its own bodies and state types,
// then the shell adds its own (exit, readiness, locale) and names the state types of the plugins
// that have no bodies here yet. Called once while the application is assembled.
// `launch_route`: the slot of take_launch_notification_route (none: one of its own).
void register_command_bodies(commands::CommandRegistry& registry, std::shared_ptr<commands::LaunchRoute> launch_route = nullptr);

// What the notification hub reads of the rest of the program.
notifications::NotificationsEnvironment notifications_environment();

// The command set's descriptions, with the argument types that only the areas registering their
// bodies can describe (the analytics event).
Result<std::vector<catalogue::CommandDescription>> program_command_type_list(catalogue::TypeCatalogue& catalogue);

} // namespace merivane::app
