#pragma once

#include <span>
#include <vector>

#include "support/catalogue/type_catalogue.hpp"
#include "support/result.hpp"

// The typed-bindings catalogue of the commands: one description per listed command, in catalogue
// order, derived from the command rows (name, kind, declared parameter names and types, declared
// result, doc). Describing registers every named type a command refers to in `catalogue`;
// describing again with the same catalogue yields equal descriptions and registers nothing new.
namespace merivane::commands {

Result<std::vector<catalogue::CommandDescription>> command_type_list(catalogue::TypeCatalogue& catalogue);

// The description of an argument type that the rows only declare (read_by_body_area): the area
// above this one that defines the type has its descriptor, and start-up hands it over here.
struct AreaTypeDescriber {
    catalogue::TypeKey key;  // catalogue::type_key<T>()
    Result<catalogue::TypeDescription> (*describe)(catalogue::TypeCatalogue&);
};

// The same, with the areas' describers. An argument whose type no describer covers is described
// as any value: the command set of this layer alone, without the areas that read such arguments.
Result<std::vector<catalogue::CommandDescription>> command_type_list(catalogue::TypeCatalogue& catalogue,
                                                                     std::span<const AreaTypeDescriber> area_types);

// "parentLabel" -> "parent_label": the declared name of a parameter from its camelCase key.
std::string snake_case_of(std::string_view key);

} // namespace merivane::commands
