#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace merivane::app {

// The interface language of the native side's own texts.
enum class AppLocale { en, ru };

std::string_view app_locale_name(AppLocale locale);

// The text of `key` in `locale`, else in English, else the key itself. Never fails.
std::string localized_text(std::string_view key, AppLocale locale);
// The same in the process's application locale.
std::string localized_text(std::string_view key);

// Well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// At most `n` characters (Unicode scalar values) unchanged; a longer text is cut after its n-th
// character and "…" appended. Input must be valid UTF-8.
std::string truncate_chars(std::string_view text, std::size_t n);

} // namespace merivane::app
