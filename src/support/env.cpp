/*
 * Wraps the process environment in owned strings and reads unsigned decimal numbers from it,
 * refusing those that overflow.
 */
#include "support/env.hpp"

#include <cstdlib>

namespace merivane::env {

std::optional<std::string> get(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    // Copied because a later setenv or unsetenv may invalidate getenv's pointer; a variable set to
    // nothing gives an empty string.
    return std::string(v);
}

void set(const char* name, const std::string& value, bool overwrite) { ::setenv(name, value.c_str(), overwrite ? 1 : 0); }

void unset(const char* name) { ::unsetenv(name); }

std::optional<std::uint64_t> parse_number(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view s = *text;
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying: after 1844674407370955161 a digit 5 still fits and gives
        // UINT64_MAX, while a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint64_t> number(const char* name) {
    const auto value = get(name);
    return parse_number(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

} // namespace merivane::env
