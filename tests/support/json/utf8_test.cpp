// The one UTF-8 check: every well-formed sequence passes, and each malformed form the wire refuses
// (overlong, surrogate, above U+10FFFF, stray or missing continuation) fails wherever it stands.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/json/utf8.hpp"

namespace merivane::wire::utf8 {
namespace {

struct Utf8Case {
    std::string label;
    std::string bytes;
    bool valid;
};
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.label; }

class Utf8ValidTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ValidTest, AloneAndBetweenText) {
    const auto& c = GetParam();
    EXPECT_EQ(valid(c.bytes), c.valid);
    EXPECT_EQ(valid("a" + c.bytes + "z"), c.valid);
    // The lossy form keeps well-formed text as it is and always gives well-formed text.
    const std::string repaired = lossy(c.bytes);
    EXPECT_TRUE(valid(repaired));
    EXPECT_EQ(repaired == c.bytes, c.valid);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Utf8ValidTest,
    ::testing::Values(Utf8Case{"empty", "", true}, Utf8Case{"ascii", "plain text", true},
                      Utf8Case{"nul", std::string(1, '\0'), true}, Utf8Case{"two_byte_lowest", "\xC2\x80", true},
                      Utf8Case{"three_byte_lowest", "\xE0\xA0\x80", true}, Utf8Case{"before_surrogates", "\xED\x9F\xBF", true},
                      Utf8Case{"after_surrogates", "\xEE\x80\x80", true}, Utf8Case{"four_byte_lowest", "\xF0\x90\x80\x80", true},
                      Utf8Case{"highest", "\xF4\x8F\xBF\xBF", true}, Utf8Case{"overlong_two_byte", "\xC0\xAF", false},
                      Utf8Case{"overlong_c1", "\xC1\xBF", false}, Utf8Case{"overlong_three_byte", "\xE0\x80\xAF", false},
                      Utf8Case{"overlong_four_byte", "\xF0\x80\x80\xAF", false}, Utf8Case{"lead_surrogate", "\xED\xA0\x80", false},
                      Utf8Case{"trail_surrogate", "\xED\xBF\xBF", false}, Utf8Case{"above_max", "\xF4\x90\x80\x80", false},
                      Utf8Case{"lead_f5", "\xF5\x80\x80\x80", false}, Utf8Case{"lead_f8", "\xF8\x88\x80\x80\x80", false},
                      Utf8Case{"stray_continuation", "\x80", false}, Utf8Case{"truncated", "\xE2\x82", false},
                      Utf8Case{"ascii_in_place_of_continuation", "\xC3(", false}, Utf8Case{"ff", "\xFF", false}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return info.param.label; });

// Each byte that starts no well-formed sequence becomes one U+FFFD; what follows it is read again.
TEST(Utf8LossyTest, ReplacesEachStrayByteAndKeepsTheRest) {
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"\xC0\xAF", r + r},                         // overlong: both bytes
        {"\xED\xA0\x80x", r + r + r + "x"},         // surrogate
        {"\xE2\x82", r + r},                         // truncated
        {"\xC3(", r + "("},                           // ASCII where a continuation should be
        {"a\xC3\xA9\xFF\xF0\x9F\x98\x80", "a\xC3\xA9" + r + "\xF0\x9F\x98\x80"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(lossy(in), out);
}

TEST(Utf8LossyTest, DecodeLossyTakesAtLeastOneByte) {
    char32_t c = 0;
    EXPECT_EQ(decode_lossy("", c), 0u);
    EXPECT_EQ(decode_lossy("\xC0\xAF", c), 1u);
    EXPECT_EQ(c, 0xFFFDu);
    EXPECT_EQ(decode_lossy("\xF0\x9F\x98\x80z", c), 4u);
    EXPECT_EQ(c, 0x1F600u);
}

// White_Space at the edges of its ranges, and the look-alikes that are not in it.
TEST(Utf8WhiteSpaceTest, FollowsThePropertyAtItsEdges) {
    for (char32_t c : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000})
        EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
    for (char32_t c : {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x180E, 0x1FFF, 0x200B, 0x2027, 0x202A, 0x2060, 0xFEFF})
        EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(Utf8WhiteSpaceTest, TrimTakesWhiteSpaceAtTheEndsOnly) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {" \t\n\v\f\rx\r\n", "x"},
        {"\xC2\x85\xC2\xA0\xE1\x9A\x80x y\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9", "x y"},
        {"\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80\xC3\xA9\xE3\x80\x80", "\xC3\xA9"},
        {"\xE3\x80\x80 \xC2\xA0", ""},
        {"", ""},
        // Not White_Space: zero-width space, the byte-order mark, U+180E, U+2060.
        {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},
        {"\xE1\xA0\x8Ex\xE2\x81\xA0", "\xE1\xA0\x8Ex\xE2\x81\xA0"},
        // A byte that starts no well-formed sequence is not white space, nor is a cut one.
        {"\xA0x\x85", "\xA0x\x85"},
        {"\xFF x \xC2", "\xFF x \xC2"},
        {" \xE3\x80x\xE2\x80 ", "\xE3\x80x\xE2\x80"},
        // Continuation bytes before a space at the end belong to no sequence with it.
        {"x\x80\x80\xC2\xA0", "x\x80\x80"},
        {"x\xE2\x80\x80\x80", "x\xE2\x80\x80\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << ::testing::PrintToString(c.in);
}

} // namespace
} // namespace merivane::wire::utf8
