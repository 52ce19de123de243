/*
 * Pins down what a chunked list promises about addresses: appending leaves existing elements where
 * they are, and erasing shifts only what comes after the gap. The tests keep raw pointers or
 * compare long strings after each change, with a chunk parameter of 4 so that a handful of
 * elements crosses chunk borders.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "support/catalogue/stable_list.hpp"

namespace merivane::catalogue::testing {
namespace {

// Longer than the small-string buffer, so that a shallow copy or a lost move shows.
std::string stable_list_item(int i) { return "element number " + std::to_string(i) + " of the stable list"; }

StableList<std::string, 4> stable_list_of(int count) {
    StableList<std::string, 4> list;
    for (int i = 0; i < count; ++i) list.emplace_back(stable_list_item(i));
    return list;
}

TEST(StableList, AppendingAcrossChunksKeepsEveryElementInPlace) {
    StableList<std::string, 4> list;
    std::vector<const std::string*> seen;
    // The addresses are taken as each element is made and compared after all eleven are in, so
    // growth that moved an earlier element would show.
    for (int i = 0; i < 11; ++i) seen.push_back(&list.emplace_back(stable_list_item(i)));
    ASSERT_EQ(list.size(), 11u);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(&list[i], seen[i]) << i;
        EXPECT_EQ(list[i], stable_list_item(i));
    }
    EXPECT_EQ(std::distance(list.begin(), list.end()), 11);
    EXPECT_EQ(list.front(), stable_list_item(0));
    EXPECT_EQ(list.back(), stable_list_item(10));
}

TEST(StableList, ErasingMovesOnlyTheLaterElementsDown) {
    StableList<std::string, 4> list = stable_list_of(9);
    std::vector<const std::string*> before;
    for (const std::string& s : list) before.push_back(&s);

    list.erase(5);
    std::vector<std::string> left(list.begin(), list.end());
    EXPECT_EQ(left, (std::vector<std::string>{stable_list_item(0), stable_list_item(1), stable_list_item(2),
                                              stable_list_item(3), stable_list_item(4), stable_list_item(6),
                                              stable_list_item(7), stable_list_item(8)}));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(&list[i], before[i]) << i;

    // The last chunk empties and goes; appending starts a new one.
    list.erase(7);
    // After this the list holds 1, 2, 3, 4, 6, 7, so the appended text lands at index 6 and the
    // old 6 and 7 stand at 4 and 5.
    list.erase(0);
    ASSERT_EQ(list.size(), 6u);
    list.emplace_back("appended");
    EXPECT_EQ(list.front(), stable_list_item(1));
    EXPECT_EQ(list.back(), "appended");
    EXPECT_EQ(list[4], stable_list_item(6));
    EXPECT_EQ(list[5], stable_list_item(7));
}

TEST(StableList, ACopyIsWholeAndApartAndKeepsItsOwnElementsInPlace) {
    StableList<std::string, 4> original = stable_list_of(6);
    StableList<std::string, 4> copy = original;
    // Changing both a value and the length of the original covers two ways in which the copy could
    // still share storage with it.
    original[0] = "changed";
    original.erase(1);
    ASSERT_EQ(copy.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(copy[i], stable_list_item(i));

    const std::string* fifth = &copy[4];
    for (int i = 6; i < 12; ++i) copy.emplace_back(stable_list_item(i));
    EXPECT_EQ(&copy[4], fifth);
    EXPECT_EQ(copy[11], stable_list_item(11));

    StableList<std::string, 4> moved = std::move(copy);
    EXPECT_EQ(moved.size(), 12u);
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from list is empty
}

} // namespace
} // namespace merivane::catalogue::testing
