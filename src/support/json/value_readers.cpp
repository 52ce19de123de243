/*
 * Reads one scalar out of a JsonValue: each function wraps it in a ValueSource, and the type of
 * the local it fills selects the conversion.
 */
#include "support/json/value_readers.hpp"

#include "support/json/reader.hpp"

namespace merivane::wire {

Result<std::uint8_t> json_value_to_u8(const JsonValue& value) {
    std::uint8_t out = 0;
    TRY(read_into(ValueSource(value), out));
    return out;
}

Result<std::int64_t> json_value_to_i64(const JsonValue& value) {
    std::int64_t out = 0;
    TRY(read_into(ValueSource(value), out));
    return out;
}

Result<std::uint64_t> json_value_to_usize(const JsonValue& value) {
    // Reading into Usize makes failure texts name "usize"; callers still get the plain integer.
    Usize out;
    TRY(read_into(ValueSource(value), out));
    return out.value;
}

Result<Uuid> uuid_from_json_value(const JsonValue& value) {
    Uuid out;
    TRY(read_into(ValueSource(value), out));
    return out;
}

Result<DateTime> datetime_from_json_value(const JsonValue& value) {
    DateTime out;
    TRY(read_into(ValueSource(value), out));
    return out;
}

} // namespace merivane::wire
