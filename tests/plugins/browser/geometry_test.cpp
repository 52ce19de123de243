#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "plugins/browser/geometry.hpp"
#include "tab_fixture.hpp"
#include "testing/log_capture.hpp"

namespace merivane::browser {
namespace {

using types::args::BrowserPositionAnchor;

// Windows of the user interface by label, and the tab windows' system rectangles, which a move
// changes unless the window is "sticky" (the system puts it back).
struct FakeDesktop {
    std::map<std::string, std::uint64_t> labels{{"main", 0x42}};
    PixelPoint origin{100, 200};
    std::uint32_t dpi = 96;
    std::map<std::uint64_t, PixelRect> rects;
    bool sticky = false;
    bool fail_moves = false;
    int moves = 0;

    PlacementSystem system() {
        return {.window_for_label = [this](const std::string& label) -> std::optional<std::uint64_t> {
                    auto it = labels.find(label);
                    if (it == labels.end()) return std::nullopt;
                    return it->second;
                },
                .client_origin = [this](std::uint64_t) -> std::optional<PixelPoint> { return origin; },
                .dpi_for_window = [this](std::uint64_t) { return dpi; },
                .window_rect = [this](engine::Window& w) -> std::optional<PixelRect> {
                    auto it = rects.find(w.window_handle());
                    if (it == rects.end()) return std::nullopt;
                    return it->second;
                },
                .set_window_pos = [this](engine::Window& w, PixelRect target) -> Result<> {
                    ++moves;
                    if (fail_moves) return fail("Access is denied. (os error 5)");
                    if (!sticky) rects[w.window_handle()] = target;
                    return {};
                },
                .screen_point_from_pixels = [](PixelPoint pixels) { return pixels; }};
    }
};

// A tab window that records what the engine was asked to do with it.
class RecordingWindow final : public engine::Window {
public:
    explicit RecordingWindow(std::uint64_t handle) : handle_(handle) {}
    void show() override {}
    void hide() override {}
    void close() override { closed = true; }
    bool is_closed() const override { return closed; }
    bool is_visible() const override { return false; }
    void set_bounds(engine::Rect b) override { engine_bounds.push_back(b); }
    engine::Rect bounds() const override { return {}; }
    engine::Rect client_area_bounds_in_screen() const override { return {}; }
    std::uint64_t window_handle() const override { return handle_; }
    std::vector<engine::Rect> engine_bounds;
    bool closed = false;

private:
    std::uint64_t handle_;
};

struct PlacementCase {
    const char* name;
    std::optional<BrowserPositionAnchor> anchor;
    std::uint32_t dpi;
    std::optional<PixelRect> target; // nothing: the engine places it at the fallback
    bool warns_unresolved;
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, AtTheScaledAnchorOrThroughTheEngineAtTheFallback) {
    const auto& c = GetParam();
    FakeDesktop desk;
    desk.dpi = c.dpi;
    const auto system = desk.system();
    engine::Ref<RecordingWindow> window(new RecordingWindow(0x77));
    merivane::testing::LogCapture log;
    const PlacementInput input{c.anchor, 30, 40, 100, 50};
    geometry_place_browser(*window, input, system);
    if (c.target) {
        EXPECT_EQ(desk.rects.at(0x77), *c.target);
        EXPECT_TRUE(window->engine_bounds.empty());
    } else {
        EXPECT_EQ(desk.moves, 0);
        ASSERT_EQ(window->engine_bounds.size(), 1u);
        EXPECT_EQ(window->engine_bounds[0], (engine::Rect{30, 40, 100, 50}));
    }
    EXPECT_EQ(log.contains("warning [CEF geometry] unresolved parent=" +
                           (c.anchor ? c.anchor->window_label : std::string()) + " fallback=(30,40)"),
              c.warns_unresolved);
    const auto expected = c.target ? engine::Rect{c.target->x, c.target->y, 100, 50} : engine::Rect{30, 40, 100, 50};
    EXPECT_EQ(geometry_browser_bounds(input, system), expected);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    ::testing::Values(
        PlacementCase{"NoAnchor", std::nullopt, 96, std::nullopt, false},
        PlacementCase{"UnknownLabel", BrowserPositionAnchor{"canvas-7", 10, 20}, 96, std::nullopt, true},
        PlacementCase{"InfiniteOffset", BrowserPositionAnchor{"main", kInf, 20}, 96, std::nullopt, true},
        PlacementCase{"NanOffset", BrowserPositionAnchor{"main", 10, kNan}, 96, std::nullopt, true},
        PlacementCase{"DpiZero", BrowserPositionAnchor{"main", 10, 20}, 0, std::nullopt, true},
        PlacementCase{"At96Dpi", BrowserPositionAnchor{"main", 10, 20}, 96, PixelRect{110, 220, 100, 50}, false},
        PlacementCase{"At144Dpi", BrowserPositionAnchor{"main", 10, 20}, 144, PixelRect{115, 230, 150, 75}, false},
        PlacementCase{"At120DpiRounds", BrowserPositionAnchor{"main", 0.5, 1.3}, 120, PixelRect{101, 202, 125, 63}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlacementMoves, AWindowInPlaceIsNotMovedAndAStickyOneIsTriedThreeTimes) {
    FakeDesktop desk;
    desk.rects[0x77] = {110, 220, 100, 50};
    engine::Ref<RecordingWindow> window(new RecordingWindow(0x77));
    const PlacementInput input{BrowserPositionAnchor{"main", 10, 20}, 0, 0, 100, 50};
    geometry_place_browser(*window, input, desk.system());
    EXPECT_EQ(desk.moves, 0);

    desk.rects[0x77] = {0, 0, 1, 1};
    desk.sticky = true;
    merivane::testing::LogCapture log;
    geometry_place_browser(*window, input, desk.system());
    EXPECT_EQ(desk.moves, 3);
    EXPECT_TRUE(log.contains(
        "warning [CEF geometry] unsettled hwnd=0x77 target=Rect { x: 110, y: 220, width: 100, height: 50 }"));
}

TEST(PlacementMoves, AFailedMoveGivesUpAtOnceWithTheSystemError) {
    FakeDesktop desk;
    desk.fail_moves = true;
    engine::Ref<RecordingWindow> window(new RecordingWindow(0x77));
    merivane::testing::LogCapture log;
    geometry_place_browser(*window, {BrowserPositionAnchor{"main", 0, 0}, 0, 0, 10, 10}, desk.system());
    EXPECT_EQ(desk.moves, 1);
    EXPECT_TRUE(log.contains("warning [CEF geometry] SetWindowPos failed: Access is denied. (os error 5)"));
    EXPECT_TRUE(log.contains("[CEF geometry] unsettled hwnd=0x77"));
}

TEST(PlacementMoves, ScaledValuesSaturate) {
    EXPECT_EQ(scaled_to_pixels(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(scaled_to_pixels(-1e12), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(scaled_to_pixels(kNan), 0);
    EXPECT_EQ(scaled_to_pixels(2.5), 3);
    EXPECT_EQ(scaled_to_pixels(-2.5), -3);
}

// The DPI task over the tab store.
class DpiChange : public testing::TabFixture {
protected:
    void SetUp() override {
        env.placement = desk.system();
        env.placement.window_rect = [this](engine::Window& w) -> std::optional<PixelRect> {
            const auto b = w.bounds();
            return PixelRect{b.x, b.y, b.width, b.height};
        };
        env.placement.set_window_pos = [this](engine::Window& w, PixelRect r) -> Result<> {
            ++desk.moves;
            w.set_bounds({r.x, r.y, r.width, r.height});
            return {};
        };
        env.sync_window_decoration = [this](std::uint64_t w) { synced.push_back(w); };
        make_service(2);
    }
    void create_anchored(const std::string& id, std::optional<BrowserPositionAnchor> anchor) {
        auto args = tab(id);
        args.anchor = std::move(anchor);
        args.width = 100;
        args.height = 50;
        ASSERT_TRUE(service->create_tab(std::move(args)));
        pump();
    }
    FakeDesktop desk;
    std::vector<std::uint64_t> synced;
};

TEST_F(DpiChange, AnAnchoredTabIsPlacedAgainAtTheNewScale) {
    create_anchored("a", BrowserPositionAnchor{"main", 10, 20});
    auto window = service->tab_window("a");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->bounds(), (engine::Rect{110, 220, 100, 50}));
    desk.dpi = 144;
    service->place_tab_window_after_dpi_change("a", window->window_handle());
    EXPECT_EQ(window->bounds(), (engine::Rect{115, 230, 150, 75}));
    EXPECT_EQ(synced, std::vector<std::uint64_t>{window->window_handle()});
}

TEST_F(DpiChange, AnotherWindowAClosedWindowNoAnchorOrNoTabLeaveEverythingAlone) {
    create_anchored("a", BrowserPositionAnchor{"main", 10, 20});
    create_anchored("b", std::nullopt);
    auto a = service->tab_window("a");
    auto b = service->tab_window("b");
    desk.dpi = 144;
    const int moves = desk.moves;
    service->place_tab_window_after_dpi_change("a", a->window_handle() + 1000); // rebuilt meanwhile
    service->place_tab_window_after_dpi_change("b", b->window_handle());        // no anchor
    service->place_tab_window_after_dpi_change("main", 0x42);                   // not a tab
    EXPECT_EQ(desk.moves, moves);
    EXPECT_EQ(a->bounds(), (engine::Rect{110, 220, 100, 50}));
    a->close();
    pump();
    service->place_tab_window_after_dpi_change("a", a->window_handle());
    EXPECT_EQ(desk.moves, moves);
    EXPECT_TRUE(synced.empty());
}

} // namespace
} // namespace merivane::browser
