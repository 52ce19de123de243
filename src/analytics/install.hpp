#pragma once

#include "commands/install.hpp"

namespace merivane::analytics {

// The area: the client made at start (the shell's folder, sign-in's session, the crash
// reporter's user), its bodies, and the port through which sign-in and the database report the
// sign-in state and the consent.
void install(commands::Install& install);

} // namespace merivane::analytics
