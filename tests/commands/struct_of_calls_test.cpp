// A struct of calls: its required members checked whole, its observers free to stay empty and
// skipped when called, its plain values never counted as unset; the test helper that fills what
// a test leaves out with fakes naming the member.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/install.hpp"
#include "commands/ports/port_members.hpp"
#include "support/observer.hpp"
#include "support/panic.hpp"
#include "testing/fake_calls.hpp"

namespace merivane::commands {
namespace {

struct Clock {
    static constexpr std::string_view host_name = "Clock";
    std::function<int()> now;
    std::function<Result<int>(int)> alarm;
};
MERIVANE_PORT_MEMBERS(Clock, now, alarm)

// Calls, observers, a nested struct of calls and plain values side by side.
struct Kitchen {
    static constexpr std::string_view host_name = "Kitchen";
    std::string name;
    std::optional<int> oven_limit;
    int burners = 0;
    std::function<std::string(int)> boil;
    Observer<void(int)> on_boiled;
    Clock clock;
    std::move_only_function<void()> wash;
};
MERIVANE_PORT_MEMBERS(Kitchen, name, oven_limit, burners, boil, on_boiled, clock, wash)

Kitchen whole_kitchen() {
    return Kitchen{.boil = [](int) { return std::string("tea"); },
                   .clock = {.now = [] { return 7; }, .alarm = [](int at) -> Result<int> { return at; }},
                   .wash = [] {}};
}

struct UnsetCase {
    std::string label;
    std::function<void(Kitchen&)> change;
    std::optional<std::string_view> missing;
};

class KitchenMembers : public ::testing::TestWithParam<UnsetCase> {};

TEST_P(KitchenMembers, OnlyARequiredCallLeftEmptyIsUnset) {
    auto kitchen = whole_kitchen();
    GetParam().change(kitchen);
    EXPECT_EQ(unset_member(std::as_const(kitchen)), GetParam().missing);
    if (GetParam().missing) {
        try {
            (void)whole_host(std::move(kitchen));
            ADD_FAILURE() << "a kitchen without " << *GetParam().missing << " was taken whole";
        } catch (const Panic& panic) {
            EXPECT_EQ(std::string(panic.what()),
                      "the host Kitchen was built without its member " + std::string(*GetParam().missing));
        }
    } else {
        EXPECT_NO_THROW((void)whole_host(std::move(kitchen)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    StructOfCalls, KitchenMembers,
    ::testing::Values(UnsetCase{"whole", [](Kitchen&) {}, std::nullopt},
                      UnsetCase{"observer_empty", [](Kitchen& k) { k.on_boiled = nullptr; }, std::nullopt},
                      UnsetCase{"values_empty", [](Kitchen& k) { k.name.clear(); k.oven_limit.reset(); k.burners = 0; }, std::nullopt},
                      UnsetCase{"call", [](Kitchen& k) { k.boil = nullptr; }, "boil"},
                      UnsetCase{"move_only_call", [](Kitchen& k) { k.wash = nullptr; }, "wash"},
                      UnsetCase{"nested_call", [](Kitchen& k) { k.clock.alarm = nullptr; }, "clock"}),
    [](const auto& info) { return info.param.label; });

TEST(StructOfCalls, AnInstallRefusesAStructOfCallsWithAMemberUnset) {
    CommandRegistry registry;
    Install in(registry);
    in.begin_area("kitchen");
    EXPECT_TRUE(in.whole(whole_kitchen()));
    auto without = whole_kitchen();
    without.clock.now = nullptr;
    EXPECT_FALSE(in.whole(without));
    auto completed = in.complete();
    ASSERT_FALSE(completed);
    EXPECT_EQ(completed.error().render(), "kitchen builds the host Kitchen without its member clock");
}

TEST(StructOfCalls, AnObserverIsSkippedWhileEmptyAndToldOnceSet) {
    Observer<void(int, const std::string&)> on_event;
    EXPECT_FALSE(on_event);
    on_event(1, "nobody listens"); // no throw, nothing to tell
    std::vector<std::string> told;
    on_event = [&](int n, const std::string& what) { told.push_back(std::to_string(n) + " " + what); };
    EXPECT_TRUE(on_event);
    on_event(2, "boiled");
    EXPECT_EQ(told, std::vector<std::string>{"2 boiled"});
}

TEST(StructOfCalls, VisitingNamesEveryMemberInOrder) {
    auto kitchen = whole_kitchen();
    std::vector<std::string> names;
    visit_members(kitchen, [&](std::string_view name, auto&) { names.emplace_back(name); });
    EXPECT_EQ(names, (std::vector<std::string>{"name", "oven_limit", "burners", "boil", "on_boiled", "clock", "wash"}));
}

TEST(StructOfCalls, FakesFillOnlyTheCallsATestLeftOutAndFailTheTestNamingThem) {
    auto kitchen = merivane::testing::with_fakes(Kitchen{.boil = [](int) { return std::string("tea"); }});
    EXPECT_EQ(unset_member(std::as_const(kitchen)), std::nullopt);
    EXPECT_FALSE(kitchen.on_boiled) << "an observer stays as the test left it";
    EXPECT_EQ(kitchen.boil(1), "tea") << "the test's own call is kept";
    EXPECT_NONFATAL_FAILURE(
        {
            auto answer = kitchen.clock.alarm(3);
            EXPECT_FALSE(answer);
        },
        "Kitchen.clock.alarm was called, and the test gave it no fake");
    EXPECT_NONFATAL_FAILURE(kitchen.wash(), "Kitchen.wash was called");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(kitchen.clock.now(), 0), "Kitchen.clock.now was called");
}

} // namespace
} // namespace merivane::commands
