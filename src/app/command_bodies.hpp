#pragma once

namespace merivane::commands {
class CommandRegistry;
}

namespace merivane::app {

// Fills the application's command registry: each area registers its own bodies and state types,
// then the shell adds its own (exit, readiness, locale) and names the state types of the plugins
// that have no bodies here yet. Called once while the application is assembled.
void register_command_bodies(commands::CommandRegistry& registry);

} // namespace merivane::app
