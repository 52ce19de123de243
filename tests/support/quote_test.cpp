/*
 * Runs each input through plain and with_controls and compares both results with the expected
 * text, surrounding quotes included.
 */
#include "support/quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace merivane::quote {
namespace {

using namespace std::string_literals;

struct QuoteCase {
    std::string in;
    std::string plain;
    std::string with_controls;
};

TEST(Quote, EscapesWhatWouldEndOrBreakTheValue) {
    // The s suffix keeps an embedded NUL: without it "nul\0end" would end after three characters
    // and the case would test nothing beyond "nul".
    const QuoteCase cases[] = {
        {"", R"("")", R"("")"},
        {R"(a"b\c)", R"("a\"b\\c")", R"("a\"b\\c")"},
        {"line\nnext\r\ttab", "\"line\nnext\r\ttab\"", R"("line\nnext\r\ttab")"},
        {"\x01\x1f\x7f"s, "\"\x01\x1f\x7f\"", R"("\u{1}\u{1f}\u{7f}")"},
        {"nul\0end"s, "\"nul\0end\""s, R"("nul\u{0}end")"},
        {"\xd0\x96 \xff", "\"\xd0\x96 \xff\"", "\"\xd0\x96 \xff\""}, // bytes above ASCII stay
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plain(c.in), c.plain);
        EXPECT_EQ(with_controls(c.in), c.with_controls);
    }
}

} // namespace
} // namespace merivane::quote
