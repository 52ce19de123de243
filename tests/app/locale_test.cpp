/*
 * Checks two lookups that start from a language tag: the list of languages announced for it, and
 * the choice between the app locales ru and en. The first is driven by a table, the second by
 * direct calls.
 */
#include "app/locale.hpp"

#include <gtest/gtest.h>

namespace merivane::app {
namespace {

// An empty list means that nothing is announced for the tag, which differs from the English
// fallback: xx gives none, while af gives en-US,en.
struct AcceptCase {
    const char* tag;
    std::optional<std::string_view> list;
};

void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.tag; }

class AcceptLanguages : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptLanguages, MapsTagToAnnouncedList) {
    EXPECT_EQ(accept_languages_for_locale(GetParam().tag), GetParam().list) << GetParam().tag;
}

// Spelling matters for some tags: zh-HANT gets the zh-TW list while zh-Hant gets the one of plain
// zh, and zh_HK and zh-hk differ in the same way. RU-ru still reaches the Russian list. The older
// codes in, iw and tl lead to lists headed by id-ID, he-IL and fil.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptLanguages,
    ::testing::Values(AcceptCase{"zh_HK", "zh-TW,zh,en-US,en"}, AcceptCase{"zh-MO", "zh-TW,zh,en-US,en"},
                      AcceptCase{"zh-hk", "zh-CN,zh"}, AcceptCase{"zh-HANT", "zh-TW,zh,en-US,en"},
                      AcceptCase{"zh-Hant", "zh-CN,zh"}, AcceptCase{"zh", "zh-CN,zh"},
                      AcceptCase{"es-MX", "es-419,es"}, AcceptCase{"es-419", "es-419,es"},
                      AcceptCase{"es", "es-ES,es"}, AcceptCase{"es-ES", "es-ES,es"},
                      AcceptCase{"pt", "pt-BR,pt,en-US,en"}, AcceptCase{"pt-PT", "pt-PT,pt,en-US,en"},
                      AcceptCase{"en-AU", "en-US,en"}, AcceptCase{"en-GB", "en-GB,en-US,en"},
                      AcceptCase{"in-ID", "id-ID,id,en-US,en"},
                      AcceptCase{"iw", "he-IL,he,en-US,en"}, AcceptCase{"tl", "fil,fil-PH,tl,en-US,en"},
                      AcceptCase{"no", "nb-NO,nb,no,nn,en-US,en"}, AcceptCase{"RU-ru", "ru-RU,ru,en-US,en"},
                      AcceptCase{"fil", "fil,fil-PH,tl,en-US,en"}, AcceptCase{"af", "en-US,en"},
                      AcceptCase{"zh-TW", "zh-TW,zh,en-US,en"}, AcceptCase{"xx", std::nullopt},
                      AcceptCase{"", std::nullopt}, AcceptCase{"ukr", std::nullopt}));

// The part before the hyphen is compared whole and without regard to case, so RU matches and rus
// does not. No tag gives en.
TEST(AppLocale, RussianOnlyWhenLanguagePartIsRu) {
    EXPECT_EQ(app_locale_for_tag("ru-RU"), AppLocale::ru);
    EXPECT_EQ(app_locale_for_tag("RU"), AppLocale::ru);
    EXPECT_EQ(app_locale_for_tag("ru"), AppLocale::ru);
    EXPECT_EQ(app_locale_for_tag("rus"), AppLocale::en);
    EXPECT_EQ(app_locale_for_tag("en-US"), AppLocale::en);
    EXPECT_EQ(app_locale_for_tag(std::nullopt), AppLocale::en);
}

} // namespace
} // namespace merivane::app
