#pragma once

#include "commands/install.hpp"

namespace merivane::browser {

// The area: the tab commands and `sync_active_context`, the engine started with the application
// and ended after its loop, and the browser's part of the exit (port BrowserExit). Uses the exit
// state (ExitStatus) to refuse new tabs while the program exits.
void install(commands::Install& install);

} // namespace merivane::browser
