#include <gtest/gtest.h>

#include <string>

#include "support/utf16.hpp"

namespace merivane::text {
namespace {

struct Utf16Case {
    std::u16string units;
    std::string text;
};
void PrintTo(const Utf16Case& c, std::ostream* os) { *os << c.units.size() << " units -> " << c.text; }

class Utf16ToTextLossy : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToTextLossy, DecodesPairsAndReplacesLoneSurrogates) {
    EXPECT_EQ(utf16_to_text_lossy(GetParam().units), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ToTextLossy,
    ::testing::Values(Utf16Case{u"", ""}, Utf16Case{u"abc", "abc"}, Utf16Case{u"\u00e9\u4e2d", "\xc3\xa9\xe4\xb8\xad"},
                      // a pair is one character
                      Utf16Case{std::u16string{0xD83D, 0xDE00}, "\xf0\x9f\x98\x80"},
                      // a high surrogate before a non-low unit: replaced, the next unit kept
                      Utf16Case{std::u16string{0xD83D, u'a'}, "\xef\xbf\xbd" "a"},
                      // a high surrogate at the end
                      Utf16Case{std::u16string{u'a', 0xD800}, "a\xef\xbf\xbd"},
                      // a low surrogate alone
                      Utf16Case{std::u16string{0xDC00, u'b'}, "\xef\xbf\xbd" "b"},
                      // two highs then a low: the first is replaced, the second pairs
                      Utf16Case{std::u16string{0xD800, 0xD83D, 0xDE00}, "\xef\xbf\xbd\xf0\x9f\x98\x80"},
                      // NUL does not end the text
                      Utf16Case{std::u16string{u'a', 0, u'b'}, std::string("a\0b", 3)}));

TEST(TextToUtf16, RoundTripsValidTextAndReplacesEachBadByte) {
    const std::string text = "a\xc3\xa9\xf0\x9f\x98\x80";
    EXPECT_EQ(utf16_to_text_lossy(text_to_utf16(text)), text);
    EXPECT_EQ(text_to_utf16("a\xff" "b"), (std::u16string{u'a', 0xFFFD, u'b'}));
    // Overlong forms and surrogates are not text: each of their bytes is replaced.
    EXPECT_EQ(text_to_utf16("\xC0\xA0" "b"), (std::u16string{0xFFFD, 0xFFFD, u'b'}));
    EXPECT_EQ(text_to_utf16("\xED\xA0\x80"), (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));
}

} // namespace
} // namespace merivane::text
