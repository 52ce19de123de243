#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "types/events/event_types.hpp"

// Each event's windows as its declaration gives them, against the checked-in table that
// scripts/refresh-catalogue prints (MERIVANE_GOLDEN_EVENT_TARGETS, a value of the target): a label
// added, dropped or changed, or an event moved, shows here as a difference.
namespace merivane::commands {
namespace {

namespace ev = types::events;

template <class E>
std::string windows_of() {
    if constexpr (requires { E::target; }) return "window " + std::string(E::target);
    else return "every window";
}

std::vector<std::pair<std::string, std::string>> declared_targets() {
    std::vector<std::pair<std::string, std::string>> out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (out.emplace_back(std::string(std::tuple_element_t<I, ev::AllEventTypes>::event_name),
                          windows_of<std::tuple_element_t<I, ev::AllEventTypes>>()),
         ...);
    }(std::make_index_sequence<std::tuple_size_v<ev::AllEventTypes>>{});
    return out;
}

std::vector<std::pair<std::string, std::string>> checked_in_targets() {
    std::ifstream in(MERIVANE_GOLDEN_EVENT_TARGETS, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << MERIVANE_GOLDEN_EVENT_TARGETS << "; scripts/refresh-catalogue writes it";
    std::vector<std::pair<std::string, std::string>> out;
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(": ");
        EXPECT_NE(colon, std::string::npos) << line;
        if (colon != std::string::npos) out.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    return out;
}

TEST(EventTargets, EveryEventGoesToTheWindowsOfTheCheckedInTable) {
    const auto golden = checked_in_targets();
    const auto declared = declared_targets();
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(declared.size(), golden.size());
    for (std::size_t i = 0; i < std::min(declared.size(), golden.size()); ++i)
        EXPECT_EQ(declared[i], golden[i]) << "event " << i << " of the list";
}

} // namespace
} // namespace merivane::commands
