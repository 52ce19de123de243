#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/log_capture.hpp"
#include "window_fixture.hpp"

namespace merivane::window::testing {
namespace {

using merivane::testing::LogCapture;

class ZOrderTest : public WindowGroupTest {
protected:
    void SetUp() override {
        WindowGroupTest::SetUp();
        main = make_window("main", {0, 0, 1000, 800});
        zorder_init(g, "main", main);
        win::stand_in::click(main);
        win::stand_in::advance(200); // the click's foreground tick, and past the freshness
    }

    win::Hwnd attach(const std::string& label, const std::string& parent, int layer, win::Rect rect = {10, 10, 110, 110}) {
        auto h = make_window(label, rect);
        attached_window_register(g, label, parent, layer);
        zorder_track(g, label, h);
        return h;
    }

    bool has_timer(std::uintptr_t id) {
        for (const auto& t : win::stand_in::timers())
            if (t.window == main && t.id == id) return true;
        return false;
    }

    // The z-order restricted to `windows`, top first.
    static std::vector<win::Hwnd> order_of(const std::vector<win::Hwnd>& windows) {
        std::vector<win::Hwnd> out;
        for (auto h : win::stand_in::z_order())
            if (std::find(windows.begin(), windows.end(), h) != windows.end()) out.push_back(h);
        return out;
    }

    win::Hwnd main = 0;
};

TEST_F(ZOrderTest, ReassertStacksTheTreeTopDownWithTheRootBelowAndForeignWindowsUnder) {
    const auto foreign = make_foreign();
    const auto a = attach("a", "main", 0), b = attach("b", "main", 1), c = attach("c", "a", 0);
    win::set_window_pos(foreign, win::kHwndTop, 0, 0, 0, 0, win::kSwpNoMove | win::kSwpNoSize | win::kSwpNoActivate);
    zorder_reassert(g);
    EXPECT_EQ(win::stand_in::z_order(), (std::vector<win::Hwnd>{b, c, a, main, foreign}));
}

TEST_F(ZOrderTest, IdenticalReassertWithinTheFreshnessIsSkippedAndAppliedAfterIt) {
    LogCapture log;
    const auto foreign = make_foreign();
    const auto a = attach("a", "main", 0);
    zorder_reassert(g);
    const auto lift_foreign = [&] {
        win::set_window_pos(foreign, win::kHwndTop, 0, 0, 0, 0, win::kSwpNoMove | win::kSwpNoSize | win::kSwpNoActivate);
    };
    lift_foreign();
    win::stand_in::advance(149);
    zorder_reassert(g);
    EXPECT_TRUE(log.contains("[zorder] reassert skipped: identical & fresh"));
    EXPECT_EQ(z_index(foreign), 0u);
    win::stand_in::advance(1);
    zorder_reassert(g);
    EXPECT_EQ(order_of({a, main, foreign}), (std::vector<win::Hwnd>{a, main, foreign}));
}

TEST_F(ZOrderTest, HiddenWindowIsLeftOutWhileItsVisibleDescendantsArePlaced) {
    const auto foreign = make_foreign();
    const auto a = attach("a", "main", 0), c = attach("c", "a", 0);
    win::show_window(a, win::kSwHide);
    win::set_window_pos(foreign, win::kHwndTop, 0, 0, 0, 0, win::kSwpNoMove | win::kSwpNoSize | win::kSwpNoActivate);
    zorder_reassert(g);
    EXPECT_EQ(win::stand_in::visible_z_order(), (std::vector<win::Hwnd>{c, main, foreign}));
}

TEST_F(ZOrderTest, ChainDeeperThanTheLimitIsTruncatedWithAWarning) {
    LogCapture log;
    // Made in chain order, so the deepest window is on top before the manager restacks.
    std::vector<win::Hwnd> chain;
    for (int i = 1; i <= 34; ++i) chain.push_back(make_window("w" + std::to_string(i)));
    std::string parent = "main";
    for (int i = 1; i <= 34; ++i) {
        const auto label = "w" + std::to_string(i);
        attached_window_register(g, label, parent, 0);
        zorder_track(g, label, chain[static_cast<std::size_t>(i - 1)]);
        parent = label;
    }
    zorder_reassert(g);
    EXPECT_TRUE(log.contains("warning [zorder] attach tree deeper than 32 at 'w33', truncating"));
    const auto z = win::stand_in::z_order();
    ASSERT_GE(z.size(), 33u);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(z[static_cast<std::size_t>(i)], chain[static_cast<std::size_t>(31 - i)]) << i;
    EXPECT_EQ(z[32], main);
    EXPECT_GT(z_index(chain[32]), z_index(main)) << "the truncated windows were not placed";
}

TEST_F(ZOrderTest, ForeignForegroundNeverRestacksAndThePendingTimerGivesUpAfterSixTicks) {
    LogCapture log;
    const auto a = attach("a", "main", 0);
    const auto foreign = make_foreign();
    win::stand_in::click(a);
    ASSERT_TRUE(has_timer(kZOrderForegroundTimer));
    win::stand_in::click(foreign);
    win::stand_in::advance(30 + 4 * 100);
    EXPECT_TRUE(has_timer(kZOrderForegroundTimer)) << "five ticks so far";
    win::stand_in::advance(100);
    EXPECT_FALSE(has_timer(kZOrderForegroundTimer));
    EXPECT_FALSE(log.contains("reassert: top-down"));
    EXPECT_EQ(z_index(foreign), 0u);
}

TEST_F(ZOrderTest, ClickedSiblingRisesOnlyAtTheForegroundTick) {
    const auto a = attach("a", "main", 0), b = attach("b", "main", 0);
    zorder_reassert(g);
    ASSERT_EQ(order_of({a, b}), (std::vector<win::Hwnd>{b, a}));
    win::stand_in::click(a);
    EXPECT_EQ(order_of({a, b}), (std::vector<win::Hwnd>{b, a})) << "the guard kept Windows from raising it";
    EXPECT_EQ(win::get_foreground_window(), a);
    win::stand_in::advance(30);
    EXPECT_EQ(order_of({a, b, main}), (std::vector<win::Hwnd>{a, b, main}));
    EXPECT_FALSE(has_timer(kZOrderForegroundTimer));
}

struct RestoreCase {
    const char* name;
    int command; // how the root comes back
    bool minimise_first;
    bool timer;
};

void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class ZOrderRestoreTest : public ZOrderTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(ZOrderRestoreTest, RestoringTheMinimisedRootReassertsAtOnceAndSixTimes) {
    const auto& c = GetParam();
    LogCapture log;
    attach("a", "main", 0);
    if (c.minimise_first) win::stand_in::user_minimize(main);
    if (c.command == win::kSwMaximize)
        win::send_message(main, win::kWmSize, win::kSizeMaximized, 0);
    else
        win::show_window(main, c.command);
    EXPECT_EQ(has_timer(kZOrderRestoreTimer), c.timer);
    EXPECT_EQ(log.contains("[zorder] reassert: top-down a > main"), c.timer) << "one immediate reassert";
    win::stand_in::advance(250);
    EXPECT_EQ(has_timer(kZOrderRestoreTimer), c.timer) << "five ticks so far";
    win::stand_in::advance(50);
    EXPECT_FALSE(has_timer(kZOrderRestoreTimer));
}

std::vector<ZOrderRestoreTest::ParamType> z_order_restore_test_restores() {
    return {RestoreCase{"restore", win::kSwRestore, true, true},
            RestoreCase{"maximise", win::kSwMaximize, true, true},
            RestoreCase{"never_minimised", win::kSwRestore, false, false}};
}
INSTANTIATE_TEST_SUITE_P(Restores, ZOrderRestoreTest, ::testing::ValuesIn(z_order_restore_test_restores()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZOrderTest, MovingTheParentMovesTrackedChildrenButNotWhileMinimised) {
    const auto a = attach("a", "main", 0, {50, 60, 150, 160});
    const auto hidden = attach("h", "main", 0, {0, 0, 20, 20});
    const auto grandchild = attach("g", "a", 0, {70, 70, 80, 80});
    win::show_window(hidden, win::kSwHide);
    zorder_reassert(g);
    const auto before = win::stand_in::z_order();
    win::stand_in::user_drag(main, 30, -20);
    EXPECT_EQ(win::get_window_rect(a), (win::Rect{80, 40, 180, 140}));
    EXPECT_EQ(win::get_window_rect(hidden), (win::Rect{30, -20, 50, 0}));
    EXPECT_EQ(win::get_window_rect(grandchild), (win::Rect{100, 50, 110, 60})) << "follows its own parent";
    EXPECT_EQ(win::stand_in::z_order(), before);

    win::stand_in::user_minimize(main);
    win::stand_in::user_restore(main);
    EXPECT_EQ(win::get_window_rect(a), (win::Rect{80, 40, 180, 140}));
}

TEST_F(ZOrderTest, TopmostWindowIsDemotedWithAWarning) {
    LogCapture log;
    const auto a = make_window("a");
    win::set_window_pos(a, win::kHwndTopmost, 0, 0, 0, 0, win::kSwpNoMove | win::kSwpNoSize | win::kSwpNoActivate);
    attached_window_register(g, "a", "main", 0);
    zorder_track(g, "a", a);
    EXPECT_FALSE(win::get_window_long(a, win::kGwlExStyle) & static_cast<std::int32_t>(win::kWsExTopmost));
    EXPECT_TRUE(log.contains("warning [zorder] 'a' is TOPMOST — demoting (managed windows must not be topmost)"));
    zorder_reassert(g);
    EXPECT_EQ(win::stand_in::z_order().front(), a);
}

TEST_F(ZOrderTest, GuardRefusesOutsideZOrderChangesExceptARootShowLift) {
    const auto foreign = make_foreign();
    const auto a = attach("a", "main", 0);
    zorder_reassert(g);
    win::set_window_pos(foreign, win::kHwndTop, 0, 0, 0, 0, win::kSwpNoMove | win::kSwpNoSize | win::kSwpNoActivate);
    const auto flags = win::kSwpNoMove | win::kSwpNoSize | win::kSwpNoActivate;
    win::set_window_pos(a, win::kHwndTop, 0, 0, 0, 0, flags);
    win::set_window_pos(main, win::kHwndTop, 0, 0, 0, 0, flags);
    EXPECT_EQ(z_index(foreign), 0u);
    win::set_window_pos(main, win::kHwndTop, 0, 0, 0, 0, flags | win::kSwpShowWindow);
    EXPECT_EQ(z_index(main), 0u);
}

TEST_F(ZOrderTest, OwnedWindowNeverTakesTheAppWindowStyleAndAltAloneOpensNoMenu) {
    const auto a = attach("a", "main", 0);
    const auto stray = make_window("stray");
    win::set_window_long_ptr(a, win::kGwlpHwndParent, static_cast<std::intptr_t>(main));
    win::set_window_long(a, win::kGwlExStyle, static_cast<std::int32_t>(win::kWsExAppWindow | win::kWsExLayered));
    EXPECT_EQ(static_cast<std::uint32_t>(win::get_window_long(a, win::kGwlExStyle)), win::kWsExLayered);
    EXPECT_FALSE(win::stand_in::press_alt(a));
    EXPECT_FALSE(win::stand_in::press_alt(main));
    EXPECT_TRUE(win::stand_in::press_alt(stray)) << "an untracked window still opens its menu";
}

TEST_F(ZOrderTest, DestroyedWindowForgetsItsLabel) {
    const auto a = attach("a", "main", 0);
    win::stand_in::destroy_window(a);
    EXPECT_EQ(zorder_hwnd_for_label(g, "a"), std::nullopt);
    EXPECT_EQ(zorder_label_for_hwnd(g, a), std::nullopt);
    EXPECT_EQ(zorder_label_for_hwnd(g, main), std::optional<std::string>("main"));
}

TEST_F(ZOrderTest, TrackingAgainWithANewHandleDropsTheOldOne) {
    const auto old = attach("a", "main", 0);
    const auto fresh = make_window("a2");
    zorder_track(g, "a", fresh);
    EXPECT_EQ(zorder_hwnd_for_label(g, "a"), std::optional<win::Hwnd>(fresh));
    EXPECT_EQ(zorder_label_for_hwnd(g, old), std::nullopt);
}

TEST_F(ZOrderTest, DpiChangeOfATrackedWindowIsHandedToTheBrowserLayer) {
    std::vector<std::string> reapplied;
    zorder_set_callbacks(g, {.on_dpi_changed = [&](const std::string& label, win::Hwnd) {
        reapplied.push_back(label);
    }});
    attach("a", "main", 0, {0, 0, 100, 50});
    make_window("untracked");
    win::stand_in::set_monitor_dpi(144);
    std::sort(reapplied.begin(), reapplied.end());
    EXPECT_EQ(reapplied, (std::vector<std::string>{"a", "main"}));
    EXPECT_EQ(win::get_window_rect(zorder_hwnd_for_label(g, "a").value()), (win::Rect{0, 0, 150, 75}))
        << "default processing applied the suggested size first";
}

class NativeStabilisationTest : public ZOrderTest {
protected:
    // Tracked last, so that the test can place it first.
    win::Hwnd native_child(const std::string& label, bool bottom = false) {
        auto h = make_window(label);
        if (bottom)
            win::set_window_pos(h, win::kHwndBottom, 0, 0, 0, 0, win::kSwpNoMove | win::kSwpNoSize | win::kSwpNoActivate);
        native_child_register(g, label, "main", h);
        attached_window_register(g, label, "main", 1);
        zorder_track(g, label, h);
        return h;
    }
};

TEST_F(NativeStabilisationTest, NothingIsScheduledWithoutAVisibleManagedNativeWindow) {
    LogCapture log;
    const auto tab = native_child("tab");
    zorder_schedule_native_stabilisation(g);
    EXPECT_TRUE(log.contains("skipped: no visible registered native HWNDs")) << "not managed";
    replace_managed_native_windows(g, {static_cast<std::uint32_t>(tab)});
    win::stand_in::user_minimize(tab);
    zorder_schedule_native_stabilisation(g);
    EXPECT_FALSE(has_timer(kZOrderNativeTimer));
}

TEST_F(NativeStabilisationTest, NativeWindowsBelowTheRootAreLiftedAndTheRoundsRunOut) {
    LogCapture log;
    const auto below = native_child("below", true), above = native_child("above");
    replace_managed_native_windows(g, {static_cast<std::uint32_t>(below), static_cast<std::uint32_t>(above)});
    ASSERT_FALSE(zorder_is_above(below, main));
    zorder_schedule_native_stabilisation(g);
    ASSERT_TRUE(has_timer(kZOrderNativeTimer));
    const auto calls = win::stand_in::set_window_pos_calls();
    win::stand_in::advance(50);
    EXPECT_TRUE(zorder_is_above(below, main));
    EXPECT_TRUE(zorder_is_above(above, main));
    EXPECT_EQ(win::stand_in::set_window_pos_calls() - calls, 2u) << "only the window below was toggled";
    EXPECT_FALSE(win::get_window_long(below, win::kGwlExStyle) & static_cast<std::int32_t>(win::kWsExTopmost));
    EXPECT_TRUE(log.contains("verified=true"));
    win::stand_in::advance(250);
    EXPECT_FALSE(has_timer(kZOrderNativeTimer));
    EXPECT_TRUE(log.contains("[zorder][native-stabilize] completed"));
}

TEST_F(NativeStabilisationTest, RoundsCountDownWithoutPlacementWhileTheForegroundIsForeign) {
    LogCapture log;
    const auto below = native_child("below", true);
    replace_managed_native_windows(g, {static_cast<std::uint32_t>(below)});
    zorder_schedule_native_stabilisation(g);
    win::stand_in::click(make_foreign());
    win::stand_in::advance(300);
    EXPECT_FALSE(has_timer(kZOrderNativeTimer));
    EXPECT_FALSE(zorder_is_above(below, main));
    EXPECT_TRUE(log.contains("[zorder][native-stabilize] reassert skipped: foreground is not ours"));
}

} // namespace
} // namespace merivane::window::testing
