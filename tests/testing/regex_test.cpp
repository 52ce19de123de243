/*
 * Checks the regex helpers: whole-text against partial matching, the groups they return, repeated
 * search and pattern errors.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/regex.hpp"

namespace merivane::testing {
namespace {

TEST(Regex, MatchTakesTheWholeTextAndSearchAnyPart) {
    const Regex digits(R"((\d+)-(\d+))");
    // Starts non-empty so that the checks show old contents being replaced on a match and cleared
    // on a failure.
    RegexGroups groups{"stale"};
    EXPECT_TRUE(regex_match("12-345", groups, digits));
    EXPECT_EQ(groups, (RegexGroups{"12-345", "12", "345"}));
    EXPECT_FALSE(regex_match("a 12-345", digits));
    EXPECT_FALSE(regex_match("a 12-345", groups, digits));
    EXPECT_TRUE(groups.empty());

    EXPECT_TRUE(regex_search("a 12-345 b 6-7", groups, digits));
    EXPECT_EQ(groups, (RegexGroups{"12-345", "12", "345"}));
    EXPECT_FALSE(regex_search("no digits", groups, digits));
    EXPECT_TRUE(groups.empty());
}

TEST(Regex, AGroupOutsideTheMatchIsEmpty) {
    const Regex optional_tail("a(b)?(c)");
    RegexGroups groups;
    // "(b)?" takes no part in matching "ac", yet it keeps its place as element 1, so "c" is still
    // element 2.
    ASSERT_TRUE(regex_match("ac", groups, optional_tail));
    EXPECT_EQ(groups, (RegexGroups{"ac", "", "c"}));
}

TEST(Regex, SearchAllWalksTheMatchesLeftToRightWithoutOverlap) {
    const Regex pair("`([^`]*)`");
    // Each match consumes both of its backticks, so the ", " between two quoted parts is not
    // reported as a match. The final pair holds nothing and still counts, with an empty group.
    const auto matches = regex_search_all("one `a`, `b` or ``", pair);
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[0], (RegexGroups{"`a`", "a"}));
    EXPECT_EQ(matches[1], (RegexGroups{"`b`", "b"}));
    EXPECT_EQ(matches[2], (RegexGroups{"``", ""}));
    EXPECT_TRUE(regex_search_all("none", pair).empty());
}

TEST(Regex, TheGrammarIsECMAScriptAndABadPatternThrows) {
    // Non-greedy repetition exists in ECMAScript only.
    RegexGroups groups;
    // A greedy ".+" would run on to the last ">" and capture "x><y" instead of "x".
    ASSERT_TRUE(regex_search("<x><y>", groups, Regex("<(.+?)>")));
    EXPECT_EQ(groups[1], "x");
    EXPECT_THROW(Regex("(unclosed"), std::exception);
    EXPECT_EQ(Regex("a+").pattern(), "a+");
}

} // namespace
} // namespace merivane::testing
