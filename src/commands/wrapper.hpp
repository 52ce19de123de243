#pragma once

#include "commands/command_table.hpp"
#include "framework/invocation.hpp"

namespace merivane::commands {

// Runs one command's wrapper: reads its parameters in order (rejecting at the first that cannot be
// had, with the command and key in the text), runs the body and sends exactly one reply. A
// synchronous command has replied when this returns; an asynchronous one has only been started
// on the application's runtime and replies from there.
void run_command(const CommandEntry& entry, framework::CommandInvocation invocation);

} // namespace merivane::commands
