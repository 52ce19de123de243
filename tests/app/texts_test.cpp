#include "app/texts.hpp"

#include <gtest/gtest.h>

namespace merivane::app {
namespace {

TEST(LocalizedText, LooksUpLocaleThenEnglishThenKey) {
    EXPECT_EQ(localized_text("app.name", AppLocale::ru), "Меривейн");
    EXPECT_EQ(localized_text("app.name", AppLocale::en), "Merivane");
    EXPECT_EQ(localized_text("contextMenu.askAi", AppLocale::ru), "Спросить у ИИ");
    EXPECT_EQ(localized_text("cefProfile.defaultName", AppLocale::en), "Default");
    EXPECT_EQ(localized_text("no.such.key", AppLocale::ru), "no.such.key");
}

TEST(TruncateChars, CountsCharactersNotBytes) {
    struct Case {
        std::string_view text;
        std::size_t n;
        std::string_view expected;
    } cases[] = {
        {"abcde", 5, "abcde"},     {"abcde", 4, "abcd\u2026"}, {"", 0, ""},
        {"ab", 0, "\u2026"},       {"привет", 6, "привет"},    {"привет", 3, "при\u2026"},
        {"a😀b", 2, "a😀\u2026"},
    };
    for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.text, c.n), c.expected) << c.text << " " << c.n;
}

TEST(Utf8, RejectsMalformedSequences) {
    EXPECT_TRUE(is_valid_utf8("plain"));
    EXPECT_TRUE(is_valid_utf8("Меривейн 😀"));
    EXPECT_FALSE(is_valid_utf8("\xff"));
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));         // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));     // surrogate
    EXPECT_FALSE(is_valid_utf8("\xe2\x82"));         // truncated
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80")); // above U+10FFFF
}

} // namespace
} // namespace merivane::app
