#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The failure texts of the wire readers, built in one place. Every text here travels to the pages
// inside command errors, so the wording is fixed.
namespace merivane::wire::msg {

// Shortest text that reads back to the same double: plain decimal with a ".0" for whole values when
// the first digit's power of ten lies in [-5, 15], otherwise "d.ddde+NN" / "d.ddde-NN".
std::string float_text(double value);
void append_float(std::string& out, double value);
// The same for a 32-bit float, with its own shortest digits.
void append_float(std::string& out, float value);

// The text in double quotes, escaped the way failure texts show found strings.
std::string quoted_debug(std::string_view text);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string> names);

// Descriptions of the value found.
inline constexpr std::string_view found_null = "null";
inline constexpr std::string_view found_sequence = "sequence";
inline constexpr std::string_view found_map = "map";
inline constexpr std::string_view found_unit_variant = "unit variant";
std::string found_bool(bool value);
std::string found_u64(std::uint64_t value);
std::string found_i64(std::int64_t value);
std::string found_f64(double value);
std::string found_string(std::string_view text);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string> keys);
std::string unknown_variant(std::string_view name, std::span<const std::string> names);
std::string untagged_mismatch(std::string_view enum_name);

// "struct X with N elements" ("with 1 element" for one field); the prefix is "struct X" or
// "struct variant E::Name".
std::string with_elements(std::string_view prefix, std::size_t count);
// "N elements in sequence" / "1 element in sequence".
std::string elements_in_sequence(std::size_t count);

inline constexpr std::string_view fewer_elements = "fewer elements in array";
inline constexpr std::string_view single_key_map = "map with a single key";
inline constexpr std::string_view string_or_map = "string or map";
inline constexpr std::string_view variant_identifier = "variant identifier";
inline constexpr std::string_view expected_unit = "unit";

// Syntax failures of the text reader.
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view expected_quote = "expected `\"`";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";

// " at line L column C".
std::string at_position(std::string_view message, std::size_t line, std::size_t column);

} // namespace merivane::wire::msg
