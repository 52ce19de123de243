#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/texts.hpp"

namespace merivane::app {

// The system's locale tag (e.g. "ru_RU"), from LC_ALL, LC_MESSAGES, then LANG; none when unset
// or "C"/"POSIX".
std::optional<std::string> system_locale_tag();

// "ru" when the tag's language is Russian, else "en".
AppLocale app_locale_for_tag(std::optional<std::string_view> tag);

// The application locale, decided once per process from the system locale.
AppLocale app_locale();

// The languages the browser engine announces for a locale tag, or none when the tag maps to no
// row of the table.
std::optional<std::string_view> accept_languages_for_locale(std::string_view tag);

} // namespace merivane::app
