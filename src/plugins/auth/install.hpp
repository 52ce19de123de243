#pragma once

#include "commands/install.hpp"

namespace merivane::auth {

// The area: "AuthState" made at start (its environment from the shell's configuration and
// folders, the database's claim, analytics and cloud folder sync), the bodies, and the ports
// through which the other areas learn who is signed in.
void install(commands::Install& install);

} // namespace merivane::auth
