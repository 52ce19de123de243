#pragma once

#include <vector>

#include "support/catalogue/type_catalogue.hpp"
#include "support/result.hpp"

// The typed-bindings catalogue of the commands: one description per listed command, in catalogue
// order, derived from the command rows (name, kind, declared parameter names and types, declared
// result, doc). Describing registers every named type a command refers to in `catalogue`;
// describing again with the same catalogue yields equal descriptions and registers nothing new.
namespace merivane::commands {

Result<std::vector<catalogue::CommandDescription>> command_type_list(catalogue::TypeCatalogue& catalogue);

// "parentLabel" -> "parent_label": the declared name of a parameter from its camelCase key.
std::string snake_case_of(std::string_view key);

} // namespace merivane::commands
