/*
 * Checks how the two limits are parsed from text and which tabs are suspended once too many are
 * live. The suspension tests fill a fake store with ids and ages, run apply_live_tab_limit over
 * it, and read back the suspend_tab calls in the order they came. The live count and the candidate
 * list are set separately, so a test can make the two disagree.
 */
#include "plugins/browser/tab_limit.hpp"

#include <map>
#include <set>

#include <gtest/gtest.h>

namespace merivane::browser {
namespace {

using namespace std::chrono_literals;

// Text is accepted when it is digits after at most one plus; a space, a sign too many or a
// trailing letter gives 12. The largest 64-bit value is kept, and one more falls back to 12
// instead of wrapping. Zero is a valid result here.
TEST(LiveTabLimit, ParsesDigitsWithOptionalPlusElseDefault) {
    struct Case {
        std::optional<std::string_view> text;
        std::uint64_t limit;
    } cases[] = {
        {std::nullopt, 12}, {"", 12},   {"+", 12},  {"-3", 12}, {"5", 5},         {"+7", 7},
        {"0", 0},           {" 5", 12}, {"5x", 12}, {"++5", 12}, {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", 12},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_live_tab_limit(c.text), c.limit) << (c.text ? *c.text : "unset");
}

TEST(LiveTabLimit, AgentReadConcurrencyParsesAlikeButZeroIsTheDefault) {
    EXPECT_EQ(parse_agent_read_concurrency("0"), 3u);
    EXPECT_EQ(parse_agent_read_concurrency(std::nullopt), 3u);
    EXPECT_EQ(parse_agent_read_concurrency("x"), 3u);
    EXPECT_EQ(parse_agent_read_concurrency("+5"), 5u);
}

class FakeTabStore : public TabStore {
public:
    TabSnapshot snapshot;
    std::set<std::string> popups;
    std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> suspended;

    TabSnapshot tab_snapshot() override { return snapshot; }
    bool tab_has_popup(std::string_view id) override { return popups.contains(std::string(id)); }
    void suspend_tab(std::string_view id, std::uint64_t live, std::uint64_t limit) override {
        suspended.emplace_back(std::string(id), live, limit);
    }
    // The age is taken off a fixed base, so a larger age means an earlier last use.
    void add(std::string id, std::chrono::nanoseconds age) {
        snapshot.candidates.push_back({std::move(id), base - age});
    }
    std::chrono::steady_clock::time_point base = std::chrono::steady_clock::time_point{} + 1000h;
};

TEST(LiveTabLimit, SuspendsTheLeastRecentlyUsedBeyondTheLimit) {
    FakeTabStore store;
    store.snapshot.live_count = 13;
    // t12 gets the largest age, 12 s. The excess is 13 - 12 = 1, so it goes alone.
    for (int i = 0; i < 13; ++i) store.add("t" + std::to_string(i), std::chrono::seconds(i));
    apply_live_tab_limit(store, 12);
    ASSERT_EQ(store.suspended.size(), 1u);
    EXPECT_EQ(store.suspended[0], std::make_tuple(std::string("t12"), std::uint64_t{13}, std::uint64_t{12}));
}

TEST(LiveTabLimit, OrdersByNanosecondsAndSkipsPopups) {
    FakeTabStore store;
    store.snapshot.live_count = 5;
    store.add("popup-oldest", 10s);
    store.add("b", 5s + 2ns);
    store.add("a", 5s + 3ns);
    store.add("c", 1s);
    store.add("d", 0s);
    store.popups = {"popup-oldest"};
    // The excess is 5 - 2 = 3. The popup's tab is passed over without using up a place, so c still
    // goes. a and b differ by one nanosecond, which comparing whole seconds would lose.
    apply_live_tab_limit(store, 2);
    std::vector<std::string> ids;
    for (auto& s : store.suspended) ids.push_back(std::get<0>(s));
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(LiveTabLimit, NothingAtOrBelowTheLimitOrWhenSwitchedOff) {
    FakeTabStore store;
    store.snapshot.live_count = 12;
    for (int i = 0; i < 12; ++i) store.add("t" + std::to_string(i), std::chrono::seconds(i));
    apply_live_tab_limit(store, 12);
    store.snapshot.live_count = 40;
    apply_live_tab_limit(store, 0);
    EXPECT_TRUE(store.suspended.empty());
    // Fewer candidates than the excess: all of them.
    store.snapshot.live_count = 30;
    // The excess is 30 - 12 = 18, but there are 12 candidates to take.
    apply_live_tab_limit(store, 12);
    EXPECT_EQ(store.suspended.size(), 12u);
}

} // namespace
} // namespace merivane::browser
