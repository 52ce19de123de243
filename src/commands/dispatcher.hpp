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
// A call runs on its command's thread (CommandRegistry::thread): a transport command on the
// delivering thread, having replied when the handler returns; a main-thread command on the main
// loop (in place when delivered there); a pool command on the runtime's blocking pool.
using CommandHandler = std::function<bool(framework::CommandInvocation&)>;
CommandHandler command_dispatcher(std::shared_ptr<const CommandRegistry> registry);

// The same dispatcher over the typed-bindings command set.
CommandHandler bindings_command_dispatcher(std::shared_ptr<const CommandRegistry> registry);

} // namespace merivane::commands
