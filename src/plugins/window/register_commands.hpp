#pragma once

#include "commands/command_registry.hpp"
#include "commands/install.hpp"
#include "plugins/window/do_not_disturb/controller.hpp"

namespace merivane::window {

// The bodies of the window group's commands: attach, detach, present and conceal, reveal and
// raise, the active window label, folding, focus, quiet showing and transitions.
void register_commands(commands::CommandRegistry& registry, std::shared_ptr<DoNotDisturb> dnd);

// The area: the window group's command bodies.
void install(commands::Install& in);

} // namespace merivane::window
