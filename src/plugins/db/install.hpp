#pragma once

#include "commands/install.hpp"

namespace merivane::db {

// The area: "DbState" made at start from the shell's folders, texts and exit state and the
// analytics consent; the watcher states; the bodies; the ports through which sign-in, the canvas
// clipboard and cloud folder sync reach the database; the worker's stop.
void install(commands::Install& install);

} // namespace merivane::db
