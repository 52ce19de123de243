#pragma once

#include "commands/install.hpp"

namespace merivane::agent {

// The area: its states (settings, the page bridge, the attachments) and the agent commands, which
// reach the database, the credential store, the folders and the exit state through ports.
void install(commands::Install& in);

} // namespace merivane::agent
