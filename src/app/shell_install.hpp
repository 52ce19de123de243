#pragma once

#include "commands/install.hpp"
#include "commands/ports/notification_ports.hpp"
#include "commands/ports/analytics_ports.hpp"
#include "commands/ports/browser_ports.hpp"
#include "commands/ports/update_ports.hpp"

namespace merivane::app {

// What the exit sequence calls in the areas, managed by the shell's install: the exit sequence
// finds it with the application's state.
struct ShellExitPorts {
    commands::PortRef<commands::ports::ProductAnalytics> analytics;
    commands::PortRef<commands::ports::UpdateInstall> update;
    commands::PortRef<commands::ports::Notifications> notifications;
    commands::PortRef<commands::ports::BrowserServices> browsers;
};

// The shell's own area: the framework's wrapper commands and the shell's commands (exit,
// readiness, locale), and the ports it provides to the areas (folders, configuration, texts,
// the exit sequence's state).
void shell_install(commands::Install& install);

} // namespace merivane::app
