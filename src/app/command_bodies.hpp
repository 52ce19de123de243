#pragma once

#include <span>
#include <vector>

#include "commands/install.hpp"
#include "support/catalogue/type_description.hpp"
#include "support/result.hpp"

namespace merivane::catalogue {
class TypeCatalogue;
}

namespace merivane::app {

// The program's areas in install order: their start, ready and exit slots run in this order,
// their stop slots in reverse.
std::span<const commands::Area> program_areas();

// Runs every area's install into `registry` and completes the assembly; the returned Installed
// holds the sequences. Fails naming a port an area needs and no area provides.
Result<std::shared_ptr<commands::Installed>> install_program(commands::CommandRegistry& registry, framework::Builder* builder);

// The bodies alone (tests): the program's installs into `registry`; a failed assembly is a panic.
void register_command_bodies(commands::CommandRegistry& registry);

// The command set's descriptions, with the argument types that only the areas registering their
// bodies can describe (the analytics event).
Result<std::vector<catalogue::CommandDescription>> program_command_type_list(catalogue::TypeCatalogue& catalogue);

} // namespace merivane::app
