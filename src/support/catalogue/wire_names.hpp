#pragma once

#include <string>
#include <vector>

#include "support/catalogue/type_description.hpp"

// The wire names that a description's attributes give its fields and variants: an explicit rename
// first; for a variant's fields the variant's rule, else the enumeration's rule for variant
// fields; for a record's fields the record's rule, for variant names the enumeration's rule; else
// the declared name. What a binding generator (or a test) needs to match written JSON.
namespace merivane::catalogue {

// Wire keys of a record with named fields, in declaration order.
std::vector<std::string> record_wire_keys(const TypeDescription& record);
// Wire name of variant `index` of an enumeration.
std::string variant_wire_name(const TypeDescription& enumeration, std::size_t index);
// Wire keys of the named fields of variant `index`.
std::vector<std::string> variant_wire_keys(const TypeDescription& enumeration, std::size_t index);

} // namespace merivane::catalogue
