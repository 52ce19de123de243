#pragma once

#include "commands/command_registry.hpp"

namespace merivane::window {

// The bodies of the window group's commands: attach, detach, present and conceal, reveal and
// raise, the active window label, folding, focus, quiet showing and transitions.
void register_commands(commands::CommandRegistry& registry);

} // namespace merivane::window
