#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/chromium_tab_rig.hpp"
#include "plugins/window/attach_window/attach_window.hpp"
#include "testing/log_capture.hpp"
#include "window_fixture.hpp"

// Debian's Chromium's tab windows in the window group: attached, stacked and moved with their
// window as the program's own windows are.
namespace merivane::window::testing {
namespace {

using namespace std::chrono_literals;
using merivane::testing::ChromiumTabRig;

class TabWindowsTest : public WindowGroupTest {
protected:
    void SetUp() override {
        WindowGroupTest::SetUp();
        if (!ChromiumTabRig::available()) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
        parents = {{"main", make_window("main", {0, 0, 1000, 800})},
                   {"side", make_window("side", {1000, 0, 1600, 600})},
                   {"agent", make_window("agent", {200, 200, 700, 600})}};
        zorder_init(g, "main", parents[0].second);
        for (std::size_t i = 1; i < parents.size(); ++i) {
            attached_window_register(g, parents[i].first, "main", 0);
            zorder_track(g, parents[i].first, parents[i].second);
        }
        rig = std::make_unique<ChromiumTabRig>(); // after the desktop's reset
    }
    void TearDown() override {
        rig.reset();
        WindowGroupTest::TearDown();
    }

    std::vector<std::pair<std::string, win::Hwnd>> parents;
    std::unique_ptr<ChromiumTabRig> rig;
};

TEST_F(TabWindowsTest, TwentyTabsInThreeWindowsAreTrackedOwnedAndMovedWithTheirWindow) {
    merivane::testing::LogCapture log;
    struct Placed {
        std::string id;
        std::size_t parent;
        win::Hwnd window;
    };
    std::vector<Placed> tabs;
    std::set<win::Hwnd> handles;
    for (const auto& [label, h] : parents) handles.insert(h);
    for (int i = 0; i < 20; ++i) {
        const std::string id = "tab-" + std::to_string(i);
        const std::size_t parent = static_cast<std::size_t>(i) % parents.size();
        const auto area = *win::get_window_rect(parents[parent].second);
        auto& tab = rig->open(id, "/" + id, {area.left + 10, area.top + 40, 300, 200});
        ASSERT_TRUE(tab.window) << id;
        ASSERT_GT(tab.load_ends, 0) << id << " never loaded";
        const auto window = static_cast<win::Hwnd>(tab.window->window_handle());
        ASSERT_TRUE(win::is_window(window)) << id << ": the desktop does not know its window";
        EXPECT_TRUE(win::is_window_visible(window));
        EXPECT_TRUE(handles.insert(window).second) << id << " shares its handle " << window;
        on_native_child_created(g, id, window, parents[parent].first);
        tabs.push_back({id, parent, window});
    }
    EXPECT_EQ(handles.size(), 23u);
    EXPECT_FALSE(log.contains("SetWindowSubclass failed"));
    for (const auto& t : tabs) {
        EXPECT_EQ(zorder_label_for_hwnd(g, t.window), std::optional<std::string>(t.id));
        EXPECT_EQ(win::get_window(t.window, win::kGwOwner), parents[t.parent].second) << t.id;
    }
    zorder_reassert(g);
    for (const auto& t : tabs)
        EXPECT_TRUE(zorder_is_above(t.window, parents[t.parent].second)) << t.id << " stacks below its window";

    // The user drags each window: its tabs follow (those of the windows attached to main follow
    // main too), and the engine's windows report where they are.
    const std::pair<int, int> moves[] = {{30, -20}, {-50, 15}, {5, 60}};
    std::vector<win::Rect> before;
    for (const auto& t : tabs) before.push_back(*win::get_window_rect(t.window));
    for (std::size_t p = 0; p < parents.size(); ++p) {
        const auto at = *win::get_window_rect(parents[p].second);
        win::stand_in::user_drag(parents[p].second, at.left + moves[p].first, at.top + moves[p].second);
    }
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        const auto p = tabs[i].parent;
        const int dx = moves[p].first + (p != 0 ? moves[0].first : 0), dy = moves[p].second + (p != 0 ? moves[0].second : 0);
        const win::Rect expected{before[i].left + dx, before[i].top + dy, before[i].right + dx, before[i].bottom + dy};
        EXPECT_EQ(win::get_window_rect(tabs[i].window), expected) << tabs[i].id;
        const auto engine_bounds = rig->tab(tabs[i].id).window->bounds();
        EXPECT_EQ(engine_bounds.x, expected.left) << tabs[i].id;
        EXPECT_EQ(engine_bounds.y, expected.top) << tabs[i].id;
    }
}

TEST_F(TabWindowsTest, AClosedTabWindowLeavesTheDesktopAndTheZOrder) {
    auto& tab = rig->open("gone", "/gone", {10, 40, 300, 200});
    ASSERT_TRUE(tab.window);
    const auto window = static_cast<win::Hwnd>(tab.window->window_handle());
    on_native_child_created(g, "gone", window, "main");
    ASSERT_EQ(zorder_label_for_hwnd(g, window), std::optional<std::string>("gone"));
    // Hidden and placed by the engine window, on the desktop.
    tab.window->hide();
    EXPECT_FALSE(win::is_window_visible(window));
    tab.window->set_bounds({40, 50, 200, 100});
    EXPECT_EQ(win::get_window_rect(window), (win::Rect{40, 50, 240, 150}));
    tab.window->close();
    EXPECT_FALSE(win::is_window(window));
    EXPECT_EQ(zorder_label_for_hwnd(g, window), std::nullopt);
}

} // namespace
} // namespace merivane::window::testing
