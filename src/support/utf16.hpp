#pragma once

#include <string>
#include <string_view>

// Conversions between UTF-8 text and UTF-16 units. Pure, any thread.
namespace merivane::text {

// UTF-8 to UTF-16 without a terminator; each invalid byte becomes U+FFFD.
std::u16string text_to_utf16(std::string_view text);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_text_lossy(std::u16string_view text);

} // namespace merivane::text
