#include <gtest/gtest.h>

#include "plugins/window/decoration/backdrop.hpp"
#include "plugins/window/decoration/corner_mask.hpp"
#include "testing/log_capture.hpp"
#include "window_fixture.hpp"

namespace merivane::window::testing {
namespace {

using merivane::testing::LogCapture;
namespace deco = decoration;

class CornerMaskTest : public WindowGroupTest {
public:
    void SetUp() override {
        WindowGroupTest::SetUp();
        deco::reset_corner_masks(g.decoration);
        // Main-thread tasks run in place, while a delayed task is dropped after it is counted. The
        // decoration is told that it was accepted, so the first resampling stays pending for the
        // whole test and later shows add no second one.
        deco::set_main_poster(g.decoration, [](std::move_only_function<void()> task) { task(); },
                            [this](std::chrono::milliseconds, std::move_only_function<void()>) {
                                resamples.push_back(0);
                                return true;
                            });
        tab = make_window("tab", {100, 50, 900, 650});
    }
    void TearDown() override {
        deco::set_main_poster(g.decoration, {}, {});
        deco::reset_corner_masks(g.decoration);
        WindowGroupTest::TearDown();
    }
    // The order is top left, top right, bottom left, bottom right. A window without overlays makes
    // value() throw, so call this after a show.
    std::array<win::Rect, 4> overlay_rects() {
        std::array<win::Rect, 4> out{};
        auto overlays = deco::overlays_of(g.decoration, tab).value();
        for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = win::get_window_rect(overlays[static_cast<std::size_t>(i)]).value();
        return out;
    }
    bool overlays_visible() {
        auto overlays = deco::overlays_of(g.decoration, tab).value();
        for (auto h : overlays)
            if (!win::is_window_visible(h)) return false;
        return true;
    }
    win::Hwnd tab = 0;
    // Used as a counter: the entries are all 0 and only the size is read.
    std::vector<win::Hwnd> resamples;
};

struct SizeCase {
    std::uint32_t dpi;
    std::int32_t size;
};

class CornerSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CornerSizeTest, ScalesWithTheDpi) { EXPECT_EQ(deco::corner_size(GetParam().dpi), GetParam().size); }

// The size is 8 at 96 dpi and grows in proportion, rounded up: 120 gives 8 * 120 / 96 = 10, and
// 100 gives 8.33, so 9. A dpi of 0 counts as 96.
std::vector<CornerSizeTest::ParamType> corner_size_test_dpis() {
    return {SizeCase{0, 8}, SizeCase{96, 8}, SizeCase{120, 10}, SizeCase{144, 12},
            SizeCase{192, 16}, SizeCase{100, 9}};
}
INSTANTIATE_TEST_SUITE_P(Dpis, CornerSizeTest, ::testing::ValuesIn(corner_size_test_dpis()));

TEST_F(CornerMaskTest, ShowPlacesFourOwnedClickThroughOverlaysAtTheCorners) {
    deco::show_window(g.decoration, tab);
    // The tab's right edge is 900 and its bottom 650, so the far overlays start at 892 and 642.
    // They lie inside the window, flush with its edges.
    EXPECT_EQ(overlay_rects(), (std::array<win::Rect, 4>{win::Rect{100, 50, 108, 58}, win::Rect{892, 50, 900, 58},
                                                         win::Rect{100, 642, 108, 650}, win::Rect{892, 642, 900, 650}}));
    EXPECT_TRUE(overlays_visible());
    for (auto h : deco::overlays_of(g.decoration, tab).value()) {
        EXPECT_EQ(win::get_window(h, win::kGwOwner), tab);
        EXPECT_EQ(static_cast<std::uint32_t>(win::get_window_long(h, win::kGwlExStyle)), deco::kOverlayExStyle);
        EXPECT_EQ(win::get_class_name(h), std::optional<std::string>("CefCornerMask"));
    }
    EXPECT_EQ(resamples.size(), 1u);
    EXPECT_EQ(win::stand_in::layered_uploads(), 4u) << "painted at once in the default colour";
}

TEST_F(CornerMaskTest, HideTwiceHidesOnceAndMovesOnlyReposition) {
    deco::show_window(g.decoration, tab);
    const auto calls = win::stand_in::set_window_pos_calls();
    deco::hide_window(g.decoration, tab);
    deco::hide_window(g.decoration, tab);
    // The first hide makes one call for each overlay and the second must make none, or the
    // difference would be 8.
    EXPECT_EQ(win::stand_in::set_window_pos_calls() - calls, 4u) << "one batch of four";
    EXPECT_FALSE(overlays_visible());
    win::set_window_pos(tab, 0, 200, 100, 0, 0, win::kSwpNoSize | win::kSwpNoZOrder | win::kSwpNoActivate);
    deco::window_moved(g.decoration, tab);
    EXPECT_FALSE(overlays_visible()) << "a move keeps them hidden";
    EXPECT_EQ(overlay_rects()[0], (win::Rect{200, 100, 208, 108}));
    EXPECT_EQ(resamples.size(), 1u) << "moves do not resample";
}

// Moves reported inside the loop are ignored, so leaving it has to read the window's final
// position itself. That is why the overlay goes straight from 100, 50 to 300, 300.
TEST_F(CornerMaskTest, MoveLoopHidesAndTheEndShowsAtTheFinalPlaceWithAResample) {
    deco::show_window(g.decoration, tab);
    deco::move_loop_entered(g.decoration);
    EXPECT_FALSE(overlays_visible());
    win::set_window_pos(tab, 0, 300, 300, 0, 0, win::kSwpNoSize | win::kSwpNoZOrder | win::kSwpNoActivate);
    deco::window_moved(g.decoration, tab);
    EXPECT_EQ(overlay_rects()[0], (win::Rect{100, 50, 108, 58})) << "nothing is placed during the loop";
    deco::move_loop_left(g.decoration);
    EXPECT_TRUE(overlays_visible());
    EXPECT_EQ(overlay_rects()[0], (win::Rect{300, 300, 308, 308}));
    EXPECT_EQ(resamples.size(), 1u) << "the first resampling is still pending";
}

TEST_F(CornerMaskTest, DestroyedWindowLosesItsEntryAndUnknownWindowsAreIgnored) {
    // A move of a window that was never shown must not create an entry.
    deco::window_moved(g.decoration, tab);
    EXPECT_EQ(deco::overlays_of(g.decoration, tab), std::nullopt);
    deco::show_window(g.decoration, tab);
    // The handles are copied now because the entry is gone after the last show, and the test still
    // has to check that the overlays themselves were destroyed.
    const auto overlays = deco::overlays_of(g.decoration, tab).value();
    unbind_native_window(g, "tab");
    win::stand_in::destroy_window(tab);
    deco::show_window(g.decoration, tab);
    EXPECT_EQ(deco::overlays_of(g.decoration, tab), std::nullopt);
    for (auto h : overlays) EXPECT_FALSE(win::is_window(h));
}

// Configuring also shows the overlays when the window is already visible, so no separate show is
// needed here.
TEST_F(CornerMaskTest, ConfigureDropsTheTaskbarStyleAndTheFrame) {
    deco::configure_window(g.decoration, tab);
    const auto ex = static_cast<std::uint32_t>(win::get_window_long(tab, win::kGwlExStyle));
    EXPECT_FALSE(ex & win::kWsExAppWindow);
    EXPECT_TRUE(ex & win::kWsExToolWindow);
    EXPECT_EQ(win::stand_in::dwm_attribute(tab, deco::kDwmNcRenderingPolicy), std::optional<std::int32_t>(1));
    EXPECT_EQ(win::stand_in::dwm_attribute(tab, deco::kDwmWindowCornerPreference), std::optional<std::int32_t>(1))
        << "the stand-in's build 22631 is Windows 11";
    EXPECT_TRUE(deco::overlays_of(g.decoration, tab).has_value()) << "visible: shown";
}

TEST_F(CornerMaskTest, FailedCreationLeavesNoEntryAndTheNextShowTriesAgain) {
    LogCapture log;
    // One failure is enough to leave no entry at all, so a partial set of overlays is never kept.
    // The failure is then used up, and the second show succeeds.
    win::stand_in::fail_window_creation(1);
    deco::show_window(g.decoration, tab);
    EXPECT_EQ(deco::overlays_of(g.decoration, tab), std::nullopt);
    EXPECT_TRUE(log.contains("error [create_one] CreateWindowExW failed: Access is denied."));
    deco::show_window(g.decoration, tab);
    EXPECT_TRUE(deco::overlays_of(g.decoration, tab).has_value());
}

TEST_F(CornerMaskTest, TheZOrderSubclassDrivesMovesAndMoveLoops) {
    const auto main = make_window("main", {0, 0, 500, 400});
    zorder_init(g, "main", main);
    zorder_track(g, "tab", tab);
    zorder_set_callbacks(g, {.on_window_moved = [this](win::Hwnd w) { deco::window_moved(g.decoration, w); },
                             .on_move_loop_entered = [this](win::Hwnd) { deco::move_loop_entered(g.decoration); },
                             .on_move_loop_left = [this](win::Hwnd) { deco::move_loop_left(g.decoration); }});
    deco::show_window(g.decoration, tab);
    // The arguments are the new position, not a distance: the 800 by 600 tab ends at 10, 20, 810,
    // 620, which puts the last overlay at 802, 612.
    win::stand_in::user_drag(tab, 10, 20);
    EXPECT_EQ(overlay_rects()[3], (win::Rect{802, 612, 810, 620}));
    EXPECT_TRUE(overlays_visible());
    EXPECT_EQ(resamples.size(), 1u) << "shown again after the drag, the first resampling still pending";
}

} // namespace
} // namespace merivane::window::testing
