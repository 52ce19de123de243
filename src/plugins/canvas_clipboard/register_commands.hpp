#pragma once

#include <functional>

#include "commands/command_registry.hpp"
#include "commands/install.hpp"
#include "commands/ports/clipboard_ports.hpp"

namespace merivane::canvas_clipboard {

// How the commands reach the system clipboard and the database of the running application.
struct CanvasClipboardPorts {
    commands::PortRef<commands::ports::SystemClipboard> clipboard;
    commands::PortRef<commands::ports::CanvasClipboardDatabase> database;
};

// The bodies of the six canvas clipboard commands and of the plain clipboard write. Their rows
// also name the clipboard's and the database's states, reached through the ports.
void register_commands(commands::CommandRegistry& registry, CanvasClipboardPorts ports);

// The area: its state, the owner port sign-in finds, the bodies.
void install(commands::Install& install);

} // namespace merivane::canvas_clipboard
