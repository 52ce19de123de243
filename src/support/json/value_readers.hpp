#pragma once

#include <cstdint>

#include "support/json/date_time.hpp"
#include "support/json/json_value.hpp"
#include "support/json/uuid.hpp"
#include "support/result.hpp"

// Readers of single values shared by many records, with the wire failure texts.
namespace merivane::wire {

Result<std::uint8_t> json_value_to_u8(const JsonValue& value);
Result<std::int64_t> json_value_to_i64(const JsonValue& value);
Result<std::uint64_t> json_value_to_usize(const JsonValue& value);
Result<Uuid> uuid_from_json_value(const JsonValue& value);
Result<DateTime> datetime_from_json_value(const JsonValue& value);

} // namespace merivane::wire
