#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "arm_table_text.hpp"

// Every asynchronous command's arm against the checked-in table (MERIVANE_GOLDEN_ARM_TABLE, a value
// of the target): a changed parameter order, source, rejection key, state type or failure
// form shows here as a diff; scripts/refresh-catalogue rewrites the file after a deliberate change.
namespace merivane::commands {
namespace {

std::string golden_arm_table() {
    std::ifstream in(MERIVANE_GOLDEN_ARM_TABLE, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << MERIVANE_GOLDEN_ARM_TABLE << "; scripts/refresh-catalogue writes it";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The table's blocks by the row they describe, in order: a block starts at an unindented line.
std::vector<std::pair<std::string, std::string>> blocks_of(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> blocks;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(' ') || blocks.empty()) blocks.emplace_back(line.substr(0, line.find(':')), "");
        blocks.back().second += line + "\n";
    }
    return blocks;
}

TEST(ArmTable, EveryAsynchronousRowHasTheParametersAndFailureFormOfTheCheckedInTable) {
    const auto golden = blocks_of(golden_arm_table());
    const auto printed = blocks_of(testing::arm_table_text());
    ASSERT_FALSE(golden.empty());
    const std::map<std::string, std::string> expected(golden.begin(), golden.end());
    const std::string hint = "; if the change is meant, run scripts/refresh-catalogue and check the file in";
    std::vector<std::string> order_printed, order_golden;
    for (const auto& [name, block] : printed) {
        order_printed.push_back(name);
        auto at = expected.find(name);
        if (at == expected.end()) ADD_FAILURE() << name << " is not in " << MERIVANE_GOLDEN_ARM_TABLE << hint;
        else EXPECT_EQ(block, at->second) << name << hint;
    }
    for (const auto& [name, block] : golden) order_golden.push_back(name);
    EXPECT_EQ(order_printed, order_golden) << "rows added, removed or moved" << hint;
}

} // namespace
} // namespace merivane::commands
