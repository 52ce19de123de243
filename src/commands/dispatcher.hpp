#pragma once

#include <vector>

#include "commands/bindings.hpp"

namespace merivane::framework {
class CommandInvocation;
}

namespace merivane::commands {

// Hands a call to its command's wrapper. Returns false when no command has that name, so that
// the framework answers "Command <name> not found".
bool command_dispatcher(framework::CommandInvocation& invocation);

// The same dispatcher as given to the typed-bindings builder.
bool bindings_command_dispatcher(framework::CommandInvocation& invocation);

// The descriptions of the commands for the pages' typed bindings.
std::vector<CommandDescription> command_type_list();

} // namespace merivane::commands
