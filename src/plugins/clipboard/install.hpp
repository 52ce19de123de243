#pragma once

#include "commands/install.hpp"

namespace merivane::clipboard {

// The area: the state "ClipboardState" and the system clipboard port.
void install(commands::Install& install);

} // namespace merivane::clipboard
