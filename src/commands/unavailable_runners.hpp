#pragma once

#include <vector>

#include "commands/command_registry.hpp"

namespace merivane::commands {

// One runner per table row, in table order, for a command without a body: it reads and checks
// the row's parameters in order exactly as a body's wrapper would, then answers that the command
// is not available in this build, in the row's failure form.
std::vector<CommandRegistry::Runner> unavailable_runners();

} // namespace merivane::commands
