#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "window_fixture.hpp"

namespace merivane::window::testing {
namespace {

using Labels = std::vector<std::string>;

// A chain: "A" at the top, then "X1" under "A", "X2" under "X1" ... "X<depth>"; registering "A"
// under the last one closes a loop of depth + 1 windows.
struct CycleCase {
    const char* name;
    int depth;      // 0: "A" under itself
    bool cycle;
};

void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.name; }

class RegistryCycleTest : public WindowGroupTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(RegistryCycleTest, RefusesLoopsWithinTheCheckedChain) {
    const auto& c = GetParam();
    std::string parent = "A";
    for (int i = 1; i <= c.depth; ++i) {
        const auto label = "X" + std::to_string(i);
        ASSERT_TRUE(std::holds_alternative<AttachRegistered>(attached_window_register(g, label, parent, 0)));
        parent = label;
    }
    const auto before = attached_window_children(g, parent);
    const auto outcome = attached_window_register(g, "A", parent, 7);
    EXPECT_EQ(std::holds_alternative<AttachCycle>(outcome), c.cycle);
    if (c.cycle) {
        EXPECT_EQ(attached_window_children(g, parent), before);
        EXPECT_EQ(attached_window_mark_active(g, "A"), std::nullopt) << "a refused attach leaves no entry";
    } else {
        EXPECT_EQ(attached_window_children(g, parent), Labels{"A"});
    }
}

std::vector<RegistryCycleTest::ParamType> registry_cycle_test_chains() {
    return {CycleCase{"itself", 0, true}, CycleCase{"direct child", 1, true},
            CycleCase{"ten levels", 10, true}, CycleCase{"last checked level", 31, true},
            CycleCase{"first unchecked level", 32, false},
            CycleCase{"far deeper", 40, false}};
}
INSTANTIATE_TEST_SUITE_P(Chains, RegistryCycleTest, ::testing::ValuesIn(registry_cycle_test_chains()),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n;
                         });

TEST_F(WindowGroupTest, RegisteringAgainKeepsActivationReplacesLayerAndReportsTheOldParent) {
    attached_window_register(g, "popup", "main", 1);
    attached_window_register(g, "other", "main", 1);
    attached_window_mark_active(g, "popup");
    // Moved to "side" with a new layer: keeps its activation, so it still sorts after "late".
    auto moved = attached_window_register(g, "popup", "side", 5);
    ASSERT_TRUE(std::holds_alternative<AttachRegistered>(moved));
    EXPECT_EQ(std::get<AttachRegistered>(moved).previous_parent, std::optional<std::string>("main"));
    attached_window_register(g, "late", "side", 5);
    EXPECT_EQ(attached_window_children(g, "side"), (Labels{"late", "popup"}));
    EXPECT_EQ(attached_window_children(g, "main"), Labels{"other"});

    auto same = attached_window_register(g, "popup", "side", 0);
    EXPECT_EQ(std::get<AttachRegistered>(same).previous_parent, std::nullopt);
    EXPECT_EQ(attached_window_children(g, "side"), (Labels{"popup", "late"})) << "the layer is the new one";
}

TEST_F(WindowGroupTest, ChildrenSortByLayerThenActivationThenLabelBytes) {
    attached_window_register(g, "b", "main", 1);
    attached_window_register(g, "ab", "main", 1);
    attached_window_register(g, "a", "main", 1);
    attached_window_register(g, "top", "main", 2);
    attached_window_register(g, "low", "main", -1);
    EXPECT_EQ(attached_window_children(g, "main"), (Labels{"low", "a", "ab", "b", "top"}));

    attached_window_mark_active(g, "a");
    EXPECT_EQ(attached_window_children(g, "main"), (Labels{"low", "ab", "b", "a", "top"}))
        << "a never-activated sibling sorts before an activated one of its layer";
    attached_window_mark_active(g, "b");
    EXPECT_EQ(attached_window_children(g, "main"), (Labels{"low", "ab", "a", "b", "top"}));
    EXPECT_TRUE(attached_window_children(g, "nobody").empty());
}

TEST_F(WindowGroupTest, MarkingAnUnknownLabelStillAdvancesTheCounter) {
    attached_window_register(g, "x", "main", 0);
    attached_window_register(g, "y", "main", 0);
    attached_window_mark_active(g, "y");
    EXPECT_EQ(attached_window_mark_active(g, "missing"), std::nullopt);
    EXPECT_EQ(attached_window_mark_active(g, "x"), std::optional<std::string>("main"));
    EXPECT_EQ(attached_window_children(g, "main"), (Labels{"y", "x"}));
}

TEST_F(WindowGroupTest, NativeChildrenMapHandlesToTheirParents) {
    native_child_register(g, "tab-1", "main", 0x500);
    native_child_register(g, "tab-2", "agent", 0x600);
    native_child_register(g, "tab-1", "agent", 0x510);
    EXPECT_EQ(native_child_window(g, "tab-1"), std::optional<Hwnd>(0x510));
    EXPECT_EQ(native_child_parent_for_window(g, 0x600), std::optional<std::string>("agent"));
    EXPECT_EQ(native_child_parent_for_window(g, 0x500), std::nullopt) << "replaced on register";
    native_child_unregister(g, "tab-2");
    EXPECT_EQ(native_child_windows(g), std::vector<Hwnd>{0x510});
}

TEST_F(WindowGroupTest, ManagedNativeWindowsCompareTheLowThirtyTwoBits) {
    const auto main = make_window("main");
    EXPECT_FALSE(is_managed_native_window(g, main)) << "nothing registers a managed window";
    replace_managed_native_windows(g, {0x1234});
    EXPECT_TRUE(is_managed_native_window(g, 0x1234));
    EXPECT_TRUE(is_managed_native_window(g, (Hwnd{0xABCD} << 32) | 0x1234));
    EXPECT_FALSE(is_managed_native_window(g, 0x1235));
}

TEST_F(WindowGroupTest, LiveNativeWindowsPassEveryTestInInputOrder) {
    const auto shown = make_window("a"), hidden = make_window("b", {0, 0, 10, 10}, false), folded = make_window("c"),
               untracked = make_window("d"), unmanaged = make_window("e"), late = make_window("f");
    win::stand_in::user_minimize(folded);
    const Hwnd gone = 0xDEAD0;
    std::set<std::uint32_t> managed;
    for (Hwnd h : {shown, hidden, folded, untracked, late, gone}) managed.insert(static_cast<std::uint32_t>(h));
    replace_managed_native_windows(g, managed);
    const std::set<Hwnd> tracked{shown, hidden, folded, unmanaged, late, gone};
    const std::vector<Hwnd> input{late, gone, unmanaged, folded, untracked, hidden, shown};
    EXPECT_EQ(retain_live_native_windows(g, input, tracked), (std::vector<Hwnd>{late, shown}));
    EXPECT_TRUE(retain_live_native_windows(g, input, {}).empty());
}

} // namespace
} // namespace merivane::window::testing
