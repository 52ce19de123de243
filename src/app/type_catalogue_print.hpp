#pragma once

#include <string>
#include <vector>

#include "commands/bindings.hpp"

namespace merivane::app {

// "--print-type-catalogue": start-up prints the typed-bindings catalogue and ends, before the
// update gate and the instance claim (no window, no database).
bool print_type_catalogue_requested(const std::vector<std::string>& args);

// Writes the catalogue to stdout as one indented JSON document, alone.
void print_type_catalogue(const commands::TypedBindingsBuilder& bindings);

} // namespace merivane::app
