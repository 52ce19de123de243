#include <gtest/gtest.h>

#include "types/events/window_activity.hpp"

namespace merivane::types::events {
namespace {

TEST(ActiveWindowLabelSlot, NotYetReportedDiffersFromNoWindowAndFromAnyLabel) {
    struct Step {
        std::optional<std::string> label;
        bool changed;
    };
    // Starting with no active window still reports once; repeats report nothing.
    const std::vector<std::vector<Step>> runs = {
        {{std::nullopt, true}, {std::nullopt, false}, {"main", true}, {"main", false}, {"files", true}, {std::nullopt, true}},
        {{"main", true}, {"main", false}, {std::nullopt, true}},
    };
    for (const auto& run : runs) {
        ActiveWindowLabelSlot slot;
        EXPECT_FALSE(slot.reported());
        EXPECT_EQ(slot.current(), std::nullopt);
        for (const auto& step : run) {
            EXPECT_EQ(slot.store(step.label), step.changed) << step.label.value_or("<none>");
            EXPECT_TRUE(slot.reported());
            EXPECT_EQ(slot.current(), step.label);
        }
    }
    // Each owner (a window group) holds its own slot: a report in one is absent from another.
    ActiveWindowLabelSlot one, other;
    EXPECT_TRUE(one.store("main"));
    EXPECT_FALSE(other.reported());
    EXPECT_EQ(other.current(), std::nullopt);
}

} // namespace
} // namespace merivane::types::events
