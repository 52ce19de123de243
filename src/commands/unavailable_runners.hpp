#pragma once

#include <vector>

#include "commands/command_registry.hpp"

namespace merivane::commands {

// One runner per table row, in table order, for a command without a body: it reads and checks
// the row's parameters in order exactly as a body's wrapper would, then answers that the command
// is not available in this build, in the row's failure form.
std::vector<CommandRegistry::Runner> unavailable_runners();

namespace detail {
// The runners of one rows header's rows, in its order: generated as unavailable_runners_<group>.cpp
// (src/commands/CMakeLists.txt), each instantiating the readers of its own rows' argument types; a
// group with a file of that name beside its rows header keeps it, built by that area.
// unavailable_runners() (generated too) appends every group's in the table's order.

// The runner of db_execute_mutation, whose argument (a variant over every mutation) is the
// heaviest to read: in a file of its own (src/plugins/db/unavailable_runners_db_mutation.cpp).
CommandRegistry::Runner unavailable_execute_mutation_runner();
} // namespace detail

} // namespace merivane::commands
