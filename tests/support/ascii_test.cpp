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

TEST(Ascii, TrimTakesTheSixWhiteSpaceBytesAndNothingElse) {
    struct Case {
        std::string_view in, both, start, end;
    };
    const Case cases[] = {
        {" \t\n\v\f\rkey = v\r\f\v\n\t ", "key = v", "key = v\r\f\v\n\t ", " \t\n\v\f\rkey = v"},
        {"a b", "a b", "a b", "a b"},
        {" \t\n", "", "", ""},
        {"", "", "", ""},
        // Look-alikes: NUL, the separators 0x1c-0x1f, DEL, and the bytes of U+0085 and U+00A0.
        {std::string_view("\0x\0", 3), std::string_view("\0x\0", 3), std::string_view("\0x\0", 3), std::string_view("\0x\0", 3)},
        {"\x1c\x1fx\x7f", "\x1c\x1fx\x7f", "\x1c\x1fx\x7f", "\x1c\x1fx\x7f"},
        {"\xC2\x85x\xC2\xA0", "\xC2\x85x\xC2\xA0", "\xC2\x85x\xC2\xA0", "\xC2\x85x\xC2\xA0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.in), c.both) << ::testing::PrintToString(c.in);
        EXPECT_EQ(trim_start(c.in), c.start) << ::testing::PrintToString(c.in);
        EXPECT_EQ(trim_end(c.in), c.end) << ::testing::PrintToString(c.in);
    }
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        EXPECT_EQ(is_white_space(c), b == ' ' || (b >= '\t' && b <= '\r')) << b;
    }
    static_assert(trim("  x ") == "x");
}

TEST(Ascii, TrimOfAGivenSetTakesOnlyThatSet) {
    struct Case {
        std::string_view in, set, both, start, end;
    };
    const Case cases[] = {
        {"\"\" C:\\app \"", "\" ", "C:\\app", "C:\\app \"", "\"\" C:\\app"},
        {"\t image/png \r\n", " \t", "image/png \r\n", "image/png \r\n", "\t image/png \r\n"},
        {"\v1\v", " \t\n\r", "\v1\v", "\v1\v", "\v1\v"},
        {"abc", "", "abc", "abc", "abc"},
        {"xxxx", "x", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.in, c.set), c.both) << c.in;
        EXPECT_EQ(trim_start(c.in, c.set), c.start) << c.in;
        EXPECT_EQ(trim_end(c.in, c.set), c.end) << c.in;
    }
}

} // namespace
} // namespace merivane::ascii
