#pragma once

#include <vector>

#include "commands/command_registry.hpp"

namespace merivane::commands {

// One runner per table row, in table order, for a command without a body: it reads and checks
// the row's parameters in order exactly as a body's wrapper would, then answers that the command
// is not available in this build, in the row's failure form.
std::vector<CommandRegistry::Runner> unavailable_runners();

namespace detail {
// The runners of one area's rows, in its order (unavailable_runners_<area>.cpp: each instantiates
// the readers of its own rows' argument types, so that no one file compiles them all).
void append_unavailable_account_runners(std::vector<CommandRegistry::Runner>& runners);
void append_unavailable_browser_runners(std::vector<CommandRegistry::Runner>& runners);
void append_unavailable_clipboard_runners(std::vector<CommandRegistry::Runner>& runners);
void append_unavailable_db_runners(std::vector<CommandRegistry::Runner>& runners);
void append_unavailable_files_runners(std::vector<CommandRegistry::Runner>& runners);
void append_unavailable_system_runners(std::vector<CommandRegistry::Runner>& runners);
void append_unavailable_window_runners(std::vector<CommandRegistry::Runner>& runners);
// The runner of db_execute_mutation, whose argument (a variant over every mutation) is the
// heaviest to read: in a file of its own (unavailable_runners_db_mutation.cpp).
CommandRegistry::Runner unavailable_execute_mutation_runner();
} // namespace detail

} // namespace merivane::commands
