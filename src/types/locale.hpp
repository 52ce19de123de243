#pragma once

#include <array>

#include "support/json/wire.hpp"

namespace merivane::types {

// The interface languages the pages have translations for, as get_app_locale reports them.
enum class AppLocale { En, Ru };

} // namespace merivane::types

namespace merivane::wire {

MERIVANE_DESCRIBE(types::AppLocale) {
    static constexpr std::string_view module = "types::locale";
    static constexpr std::string_view doc =
        " Локали, для которых есть переводы фронта (src/i18n/locales) и локальный пак\n"
        " Chromium. Значения совпадают с LocaleType на фронте.";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(unit("En", E::En), unit("Ru", E::Ru));
};

} // namespace merivane::wire
