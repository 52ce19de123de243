#pragma once

#include <cstdint>

#include "support/json/json_value.hpp"
#include "support/result.hpp"

// Readers of single values shared by many records, with the wire failure texts.
namespace merivane::wire {

Result<std::uint8_t> json_value_to_u8(const JsonValue& value);
Result<std::int64_t> json_value_to_i64(const JsonValue& value);
Result<std::uint64_t> json_value_to_usize(const JsonValue& value);

} // namespace merivane::wire
