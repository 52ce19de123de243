/*
 * Tests the glob patterns that select window labels, in two table-driven suites and one stress
 * case. The first suite compiles a pattern and matches it against a label; the second expects
 * compilation to fail and the message to name the offending position. Adding a row to a table is
 * enough to cover a new case.
 */
#include <gtest/gtest.h>

#include "framework/acl.hpp"

namespace merivane::framework {
namespace {

struct MatchCase {
    const char* pattern;
    const char* label;
    bool matches;
};

// Makes a failing row readable as "pattern vs label" in place of a byte dump of the struct.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.pattern << " vs " << c.label; }

class LabelPatternMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(LabelPatternMatch, MatchesLikeAShellGlob) {
    const auto& c = GetParam();
    auto pattern = LabelPattern::compile(c.pattern);
    // The streamed part is evaluated on failure only, so error() is not called on a pattern that
    // compiled.
    ASSERT_TRUE(pattern.has_value()) << pattern.error().render();
    EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
    // text() must return the source unchanged, even for patterns with wildcards.
    EXPECT_EQ(pattern->text(), c.pattern);
}

// A pattern has to cover the whole label, and case counts. '*' takes zero or more characters, '?'
// exactly one. In a class, a leading ']' and a trailing '-' are literal. "a*b" against "abab"
// needs the star to stretch past the first 'b'. In "*[0-9]?" against "win-33" the star takes
// "win-", the class the first 3 and '?' the second; "win-x3" fails because 'x' is not a digit.
INSTANTIATE_TEST_SUITE_P(
    Labels, LabelPatternMatch,
    ::testing::Values(MatchCase{"main", "main", true}, MatchCase{"main", "main2", false},
                      MatchCase{"main", "mai", false}, MatchCase{"main", "", false}, MatchCase{"", "", true},
                      MatchCase{"*", "", true}, MatchCase{"*", "anything-at-all", true},
                      MatchCase{"browser-*", "browser-url", true}, MatchCase{"browser-*", "browser-", true},
                      MatchCase{"browser-*", "browse", false}, MatchCase{"*-menu", "split-screen-menu", true},
                      MatchCase{"*-menu", "split-screen-menus", false}, MatchCase{"a*b*c", "aXXbYYc", true},
                      MatchCase{"a*b*c", "aXXcYYb", false}, MatchCase{"a*b", "abab", true},
                      MatchCase{"**", "tutorial-skip", true}, MatchCase{"?ain", "main", true},
                      MatchCase{"?ain", "ain", false}, MatchCase{"toast?", "toasts", true},
                      MatchCase{"[mn]ain", "main", true}, MatchCase{"[mn]ain", "pain", false},
                      MatchCase{"[!mn]ain", "pain", true}, MatchCase{"[!mn]ain", "main", false},
                      MatchCase{"tab-[0-9]", "tab-7", true}, MatchCase{"tab-[0-9]", "tab-x", false},
                      MatchCase{"[]]", "]", true}, MatchCase{"[a-]", "-", true}, MatchCase{"[*]", "*", true},
                      MatchCase{"[*]", "x", false}, MatchCase{"Main", "main", false},
                      MatchCase{"*[0-9]?", "win-3x", true}, MatchCase{"*[0-9]?", "win-33", true},
                      MatchCase{"*[0-9]?", "win-x3", false}));

struct InvalidCase {
    const char* pattern;
    const char* position; // "at position N" in the message
};

void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.pattern; }

class LabelPatternInvalid : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(LabelPatternInvalid, FailsWithThePosition) {
    const auto& c = GetParam();
    const auto pattern = LabelPattern::compile(c.pattern);
    ASSERT_FALSE(pattern.has_value()) << c.pattern;
    // Looks for the position text alone, so the rest of the message may be reworded.
    EXPECT_NE(pattern.error().message().find(c.position), std::string::npos) << pattern.error().message();
}

// Positions count from zero. An unclosed class reports its '[': in "[]" and "x[!]" the ']' is a
// literal member, so the class never closes. A reversed range reports its first character, 2 in
// "a[z-a]". Three stars in a row report the first of them, although "**" is accepted above.
INSTANTIATE_TEST_SUITE_P(Labels, LabelPatternInvalid,
                         ::testing::Values(InvalidCase{"[abc", "at position 0"}, InvalidCase{"main[", "at position 4"},
                                           InvalidCase{"x[!]", "at position 1"}, InvalidCase{"[]", "at position 0"},
                                           InvalidCase{"a[z-a]", "at position 2"},
                                           InvalidCase{"ab***", "at position 2"}));

TEST(LabelPatternTest, LongLabelsWithManyStarsStayFast) {
    // A naive recursive matcher takes exponential time here; the iterative one finishes at once.
    const auto pattern = LabelPattern::compile("*a*a*a*a*a*a*a*a*a*a*b");
    ASSERT_TRUE(pattern.has_value());
    std::string label(2000, 'a');
    // Without a 'b' no split of the label among the stars can succeed, which is the worst case for
    // backtracking. There is no time limit in the test; a slow matcher would show as a hang.
    EXPECT_FALSE(pattern->matches(label));
    // One final 'b' turns the same long label into a match, so the quick answer above is not a
    // blanket refusal.
    label.push_back('b');
    EXPECT_TRUE(pattern->matches(label));
}

} // namespace
} // namespace merivane::framework
