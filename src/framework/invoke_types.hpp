#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <variant>
#include <vector>

#include "support/json.hpp"

namespace merivane::framework {

// What a page sends with a call: a JSON value (normally an object keyed by argument name) or
// raw bytes.
using InvokePayload = std::variant<Json, std::vector<std::uint8_t>>;

// The single reply of a call: the resolved value, or the rejection value.
using InvokeReply = std::expected<Json, Json>;

using ReplySink = std::move_only_function<void(InvokeReply)>;

} // namespace merivane::framework
