#include "support/ascii.hpp"

#include <clocale>

#include <gtest/gtest.h>

namespace merivane::ascii {
namespace {

TEST(Ascii, CaseChangesOnlyLettersOfAsciiWhateverTheLocale) {
    // A locale whose tolower maps bytes above 0x7f would change the UTF-8 bytes; these must not.
    const char* before = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = before ? before : "C";
    (void)std::setlocale(LC_CTYPE, "C.UTF-8"); // absent locales leave the C one, which must give the same
    EXPECT_EQ(lower("HeLLo-ÄÖ_Z@[`{"), "hello-ÄÖ_z@[`{");
    EXPECT_EQ(upper("hello-äö_z@[`{"), "HELLO-äö_Z@[`{");
    EXPECT_EQ(lower(std::string_view("\xC3\x84\xD0\x90", 4)), std::string_view("\xC3\x84\xD0\x90", 4));
    (void)std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(Ascii, ComparisonsIgnoreAsciiCaseOnly) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"Documents", "documents", true}, {"", "", true},       {"abc", "abcd", false},
        {"Ä", "ä", false},                {"@", "`", false},     {"[", "{", false},
    };
    for (const auto& c : cases) EXPECT_EQ(iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_TRUE(istarts_with("CHROME-Extension://x", "chrome-extension://"));
    EXPECT_FALSE(istarts_with("chrome", "chrome-extension://"));
    EXPECT_TRUE(iends_with("Setup.EXE", ".exe"));
    EXPECT_FALSE(iends_with("exe", ".exe"));
    static_assert(to_lower('Q') == 'q' && to_upper('q') == 'Q' && to_lower('1') == '1');
}

} // namespace
} // namespace merivane::ascii
