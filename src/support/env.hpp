#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace merivane::env {

// The variable's value, or nothing when unset.
std::optional<std::string> get(const char* name);
// Sets a variable; an existing value is kept unless overwrite is true.
void set(const char* name, const std::string& value, bool overwrite = true);
void unset(const char* name);

// Decimal digits with an optional leading "+", within 64 bits; nothing for anything else (none, empty,
// a lone sign, another character, a value that does not fit).
std::optional<std::uint64_t> parse_number(std::optional<std::string_view> text);
// The variable read by parse_number: nothing when unset or not such a number.
std::optional<std::uint64_t> number(const char* name);

} // namespace merivane::env
