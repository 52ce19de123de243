#include <gtest/gtest.h>

#include "support/random.hpp"
#include "updater/startup_gate.hpp"

namespace merivane::updater {
namespace {

TEST(StartupGate, SecondGateWaitsUntilTheFirstIsReleased) {
    std::string id = "com.merivane.test-" + random::hex_token(4);
    auto first = windows_startup_gate(id);
    ASSERT_TRUE(first.has_value()) << first.error().render();
    auto* held = std::get_if<std::unique_ptr<StartupMutex>>(&*first);
    ASSERT_TRUE(held && *held);

    auto blocked = windows_startup_gate(id, {std::chrono::milliseconds(5), std::chrono::milliseconds(40)});
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().render(), "another instance is still starting");

    (*held)->release();
    auto second = windows_startup_gate(id, {std::chrono::milliseconds(5), std::chrono::milliseconds(40)});
    EXPECT_TRUE(second.has_value());
}

TEST(ParentWait, SucceedsAtOnceWithoutTheSwitch) {
    EXPECT_TRUE(wait_for_parent_exit({"merivane", "--app-log-level=debug"}).has_value());
    auto r = wait_for_parent_exit({"merivane", "--updater-wait-for-parent"});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().render(), "Missing recovery parent handle");
}

} // namespace
} // namespace merivane::updater
