#pragma once

#include <string>
#include <string_view>

// The quoted forms in which log lines and messages show a value. Pure, any thread.
namespace merivane::quote {

// The text between double quotes, with '"' and '\' escaped by a backslash; other bytes as they are.
std::string plain(std::string_view text);
// As `plain`, with \n, \r and \t written so, and other control bytes (below 0x20, and 0x7F) as
// \u{x} in lower-case hex: a value that can never break its log line.
std::string with_controls(std::string_view text);

} // namespace merivane::quote
