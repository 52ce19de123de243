#pragma once

#include "commands/command_registry.hpp"
#include "commands/install.hpp"
#include "plugins/window/do_not_disturb/controller.hpp"
#include "plugins/window/window_group.hpp"

namespace merivane::window {

// The bodies of the window group's commands: attach, detach, present and conceal, reveal and
// raise, the active window label, folding, focus, quiet showing and transitions.
void register_commands(commands::CommandRegistry& registry, std::shared_ptr<WindowGroup> group,
                       std::shared_ptr<DoNotDisturb> dnd);

// The area: the window group (its state), its command bodies and ports.
void install(commands::Install& in);

} // namespace merivane::window
