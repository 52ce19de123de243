#include "commands/dispatcher.hpp"

#include "framework/invocation.hpp"

namespace merivane::commands {

// The command table is not part of this build yet: no name is taken.
bool command_dispatcher(framework::CommandInvocation&) { return false; }

bool bindings_command_dispatcher(framework::CommandInvocation& invocation) { return command_dispatcher(invocation); }

std::vector<CommandDescription> command_type_list() { return {}; }

} // namespace merivane::commands
