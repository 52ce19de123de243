/*
 * Pins the order in which candidate pages are taken: by the first place of an app id in the
 * model's answer, then by input order, with live entries ahead in the canvas selection. The tests
 * sort a vector in place and compare it as "id#index" text, so the index shows whether entries
 * with equal ids kept their order.
 */
#include <gtest/gtest.h>

#include "plugins/agent/tools/read_canvas_page_content/page_order.hpp"

namespace merivane::agent::tools {
namespace {

struct PageApp {
    std::string app_id;
    int input_index = 0;
};

std::vector<std::string> order_of(const std::vector<PageApp>& apps) {
    std::vector<std::string> out;
    for (const auto& a : apps) out.push_back(a.app_id + "#" + std::to_string(a.input_index));
    return out;
}

TEST(AgentPageOrder, ModelOrderByFirstOccurrence) {
    // Answer B, A, B: B keeps position 0 (its repeat does not move it), A has 1.
    auto positions = candidate_positions({"B", "A", "B"});
    EXPECT_EQ(positions.at("B"), 0u);
    EXPECT_EQ(positions.at("A"), 1u);
    std::vector<PageApp> apps{{"A", 0}, {"B", 1}};
    sort_agent_page_candidates(apps, positions);
    EXPECT_EQ(order_of(apps), (std::vector<std::string>{"B#1", "A#0"}));
}

// The repeated A and the two unnamed ids are ties, so the sort must be stable: A#1 stays before
// A#4, x#0 before y#2.
TEST(AgentPageOrder, UnnamedAppsGoLastInInputOrderAndForeignIdsChangeNothing) {
    auto positions = candidate_positions({"ghost", "C", "A"});
    std::vector<PageApp> apps{{"x", 0}, {"A", 1}, {"y", 2}, {"C", 3}, {"A", 4}};
    sort_agent_page_candidates(apps, positions);
    EXPECT_EQ(order_of(apps), (std::vector<std::string>{"C#3", "A#1", "A#4", "x#0", "y#2"}));

    // An id missing from the map gets the largest position. Two such ids are then equal, and
    // neither may compare as less.
    CandidatePositions empty;
    EXPECT_FALSE(candidate_id_order_less(empty, apps[0], apps[1]));
    EXPECT_EQ(candidate_position(empty, "C"), std::numeric_limits<std::uint64_t>::max());
}

TEST(AgentPageOrder, LiveEntriesFirstEachGroupInInputOrder) {
    // The flag after each app marks a live entry: e2 and e4 move ahead.
    std::vector<ReadableApp<PageApp>> entries{
        {{"e1", 1}, false}, {{"e2", 2}, true}, {{"e3", 3}, false}, {{"e4", 4}, true}};
    sort_canvas_page_selection(entries);
    std::vector<std::string> ids;
    for (const auto& e : entries) ids.push_back(e.app.app_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"e2", "e4", "e1", "e3"}));
}

TEST(AgentPageOrder, EmptyAndSingleListsStay) {
    std::vector<PageApp> none;
    sort_agent_page_candidates(none, candidate_positions({"a"}));
    EXPECT_TRUE(none.empty());
    std::vector<ReadableApp<PageApp>> one{{{"solo", 0}, false}};
    sort_canvas_page_selection(one);
    EXPECT_EQ(one[0].app.app_id, "solo");
}

} // namespace
} // namespace merivane::agent::tools
