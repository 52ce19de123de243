#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merivane::agent::tools {

// Lengths in Unicode scalar values of UTF-8 text (continuation bytes are not counted).
std::size_t char_count(std::string_view text);
// Consecutive pieces of exactly `n` characters, the last one shorter; none for an empty text.
std::vector<std::string> split_by_chars(std::string_view text, std::size_t n);

using SysMillis = std::chrono::sys_time<std::chrono::milliseconds>;
// An RFC 3339 date-time with a mandatory offset ("Z" or ±hh:mm), converted to UTC; fractions
// below a millisecond are dropped. `lenient` also takes "t" or a space as separator, a lower-case
// "z" and U+2212 as minus sign.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text, bool lenient);
// 2025-03-04T10:15:30.123Z
std::string sync_time_text(SysMillis time);


} // namespace merivane::agent::tools
