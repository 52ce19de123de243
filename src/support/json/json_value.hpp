#pragma once

#include <string_view>

#include "support/json/value_type.hpp"
#include "support/result.hpp"

namespace merivane::wire {

// Parses a whole text into a JsonValue. Failures carry the wire reader's text and position.
Result<JsonValue> parse_value(std::string_view text);

// Describes a value the way failure texts name what they found ("integer `5`", "map", ...).
std::string describe_found(const JsonValue& value);

} // namespace merivane::wire
