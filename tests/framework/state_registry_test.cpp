/*
 * Checks a registry that keeps one shared object per type: lookup by type, the panic on a second
 * object of a type already managed, and making an object on first use. Two unrelated structs serve
 * as the states, so that a mix-up between types would show.
 */
#include "framework/state_registry.hpp"

#include <gtest/gtest.h>

#include "support/panic.hpp"

namespace merivane::framework {
namespace {

struct DbLikeState {
    int value = 0;
};
struct OtherState {
    std::string name;
};

TEST(StateRegistry, LooksUpEachTypeSeparatelyAndGivesNullForUnmanaged) {
    StateRegistry registry;
    EXPECT_EQ(registry.get<DbLikeState>(), nullptr);
    auto db = std::make_shared<DbLikeState>(DbLikeState{7});
    registry.manage(db);
    EXPECT_EQ(registry.get<DbLikeState>(), db);
    EXPECT_EQ(registry.get<OtherState>(), nullptr);
    registry.manage(std::make_shared<OtherState>(OtherState{"x"}));
    EXPECT_EQ(registry.get<OtherState>()->name, "x");
    EXPECT_EQ(registry.get<DbLikeState>()->value, 7);
}

TEST(StateRegistry, SecondManageOfOneTypeStopsTheProgramNamingTheType) {
    StateRegistry registry;
    registry.manage(std::make_shared<DbLikeState>());
    try {
        registry.manage(std::make_shared<DbLikeState>(DbLikeState{2}));
        FAIL() << "a second manage must panic";
    } catch (const Panic& panic) {
        EXPECT_NE(std::string(panic.what()).find("DbLikeState"), std::string::npos) << panic.what();
    }
    // The refused object carried 2, so a value of 0 shows that it did not replace the first.
    EXPECT_EQ(registry.get<DbLikeState>()->value, 0) << "the first object stays in place";
}

// The exit sequence is made on first use from services that read other states.
TEST(StateRegistry, AMakerMayReadOtherStatesAndTheObjectIsMadeOnce) {
    StateRegistry registry;
    registry.manage(std::make_shared<DbLikeState>(DbLikeState{5}));
    int made = 0;
    auto make = [&] {
        ++made;
        // Reads the registry while `get_or_manage` is still running, so that method must not hold
        // a lock that `get` needs during the call of the maker.
        return std::make_shared<OtherState>(OtherState{std::to_string(registry.get<DbLikeState>()->value)});
    };
    auto first = registry.get_or_manage<OtherState>(make);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, "5");
    // The same pointer comes back and the maker is not called again, so `made` stays at 1.
    EXPECT_EQ(registry.get_or_manage<OtherState>(make), first);
    EXPECT_EQ(made, 1);
}

} // namespace
} // namespace merivane::framework
