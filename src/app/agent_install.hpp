#pragma once

#include "commands/install.hpp"

namespace merivane::app {

// The agent's area: its states and bodies. Its bodies are still a template over the database's
// state type, so this install, which sees both, names it and binds the agent's ports: the
// database's read-only queries, the keychain's secrets, the shell's folder and exit state.
void agent_install(commands::Install& install);

} // namespace merivane::app
