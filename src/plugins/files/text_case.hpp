#pragma once

#include <string>
#include <string_view>

namespace merivane::files {

bool valid_utf8(std::string_view text);
// The text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);
// Full Unicode lower-casing (root locale); invalid sequences become U+FFFD first.
std::string lower_utf8(std::string_view text);

} // namespace merivane::files
