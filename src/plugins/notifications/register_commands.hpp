#pragma once

#include "commands/command_registry.hpp"
#include "commands/install.hpp"

namespace merivane::notifications {

// The bodies of list_notifications, dismiss_notifications and set_notification_templates.
// take_launch_notification_route is the launch route slot given to install_hub.
void register_commands(commands::CommandRegistry& registry);

// The area: the hub (made at start with the shell's launch route), its bodies and the
// Notifications port.
void install(commands::Install& in);

} // namespace merivane::notifications
