#pragma once

#include <string>

#include "support/catalogue/type_catalogue.hpp"
#include "support/json.hpp"

// Checks a written JSON value against a catalogue description, as a typed binding would read it:
// exactly the keys of each record in their order, the value kind of every primitive, the tag and
// content forms of every enumeration. References are resolved in `catalogue`, generic parameters
// bound by the reference's arguments. Returns "" when the value fits, else where and why not.
namespace merivane::commands::shape_check {

std::string shape_mismatch(const Json& value, const catalogue::TypeDescription& type,
                           const catalogue::TypeCatalogue& catalogue);

} // namespace merivane::commands::shape_check
