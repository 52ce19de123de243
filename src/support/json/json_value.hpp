#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace merivane::wire {

// A parsed JSON value. Numbers are held as an unsigned 64-bit integer, a signed 64-bit integer
// (negative values) or a double, as the text gave them; integers beyond 64 bits become doubles.
// An object holds each key once, in ascending byte order; a repeated key in a text keeps the
// later value.
using JsonValue = nlohmann::json;

// Parses a whole text into a JsonValue. Failures carry the wire reader's text and position.
Result<JsonValue> parse_value(std::string_view text);

// Describes a value the way failure texts name what they found ("integer `5`", "map", ...).
std::string describe_found(const JsonValue& value);

} // namespace merivane::wire
