#pragma once

#include <nlohmann/json.hpp>

namespace merivane::wire {

// A parsed JSON value. Numbers are held as an unsigned 64-bit integer, a signed 64-bit integer
// (negative values) or a double, as the text gave them; integers beyond 64 bits become doubles.
// An object holds each key once, in ascending byte order; a repeated key in a text keeps the
// later value.
using JsonValue = nlohmann::json;

} // namespace merivane::wire
