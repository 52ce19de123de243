#pragma once

#include <cstddef>
#include <string_view>

#include "support/json.hpp"
#include "support/json/value_type.hpp"
#include "support/result.hpp"

namespace merivane::wire {

// Bounds of a JSON text that another program sends: its size in bytes and its nesting depth
// (arrays and objects inside each other).
struct PeerJsonBounds {
    std::size_t max_bytes = std::size_t{64} << 20;
    std::size_t max_depth = 128;
};

// The text's failure when it is past a bound ("JSON text exceeds N bytes", "JSON nesting exceeds
// N levels at byte B"); nothing is parsed. One pass over the bytes, no recursion.
Result<> check_peer_json_bounds(std::string_view text, PeerJsonBounds bounds = {});

// Parses a peer's JSON text within the bounds. The parse is iterative; so bounded, the value is
// safe to copy, print and convert. A text past a bound or not JSON fails.
Result<Json> parse_peer_json(std::string_view text, PeerJsonBounds bounds = {});

// The same for the call sites that test for a discarded value: the parsed value, or a discarded
// one when the text is past a bound or not JSON.
Json parse_peer_json_or_discarded(std::string_view text, PeerJsonBounds bounds = {});

// Converts between the two JSON value types without recursion, whatever the nesting.
JsonValue to_wire_value(const Json& value);
Json to_json(JsonValue&& value);

} // namespace merivane::wire
