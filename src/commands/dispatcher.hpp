#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "commands/bindings.hpp"

namespace merivane::framework {
class CommandInvocation;
}

namespace merivane::commands {

class CommandRegistry;

// Hands a call to its command's wrapper over `registry`. Returns false when no command has that
// name (the empty name included), so that the framework answers "Command <name> not found".
// A synchronous command has replied when it returns; an asynchronous one is read, run and
// answered on the runtime's blocking pool.
using CommandHandler = std::function<bool(framework::CommandInvocation&)>;
CommandHandler command_dispatcher(std::shared_ptr<const CommandRegistry> registry);

// The same dispatcher over the typed-bindings command set.
CommandHandler bindings_command_dispatcher(std::shared_ptr<const CommandRegistry> registry);

} // namespace merivane::commands
