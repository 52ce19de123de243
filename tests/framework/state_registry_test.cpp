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
    EXPECT_EQ(registry.get<DbLikeState>()->value, 0) << "the first object stays in place";
}

} // namespace
} // namespace merivane::framework
