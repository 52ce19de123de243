#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "plugins/window/attach_window/attach_window.hpp"
#include "testing/log_capture.hpp"
#include "types/args/screen_geometry.hpp"
#include "types/window/window_command_records.hpp"
#include "window_fixture.hpp"

namespace merivane::window::testing {
namespace {

using merivane::testing::LogCapture;
using Bounds = types::args::AttachedWindowBounds;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// `expected` holds either the resulting rectangle or the text of the error, and the type stored in
// it decides which branch of the test runs.
struct PlacementCase {
    const char* name;
    double scale;
    Bounds bounds;
    std::variant<AttachedPlacement, std::string> expected;
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

// Parent client area at (100, 50).
TEST_P(PlacementTest, BoundsBecomePhysicalPixelsOrTheFirstRangeMessage) {
    const auto& c = GetParam();
    auto valid = validate_attached_bounds(c.bounds);
    // Placement is computed only for bounds that passed validation, so a finite or positive error
    // always comes ahead of a range error.
    Result<AttachedPlacement> got =
        valid ? attached_placement(100, 50, c.scale, c.bounds) : std::unexpected(valid.error());
    if (auto* placement = std::get_if<AttachedPlacement>(&c.expected)) {
        ASSERT_TRUE(got) << got.error().render();
        EXPECT_EQ(*got, *placement);
    } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().render(), std::get<std::string>(c.expected));
    }
}

const std::string kFinite = "attached bounds must be finite";
const std::string kPositive = "attached bounds size must be positive";
const std::string kPosition = "attached position is outside the platform range";
const std::string kSize = "attached size is outside the platform range";

// The checks run in a fixed order: finite, positive, position range, size range. `nan_before_size`
// and `position_checked_before_size` each break two rules to pin down which message wins.
std::vector<PlacementTest::ParamType> placement_test_bounds() {
    // In `scaled`, x is 100 + 10 * 1.5 = 115 and the width 200.3 * 1.5 = 300.45 becomes 300. The
    // parent's origin is added before rounding: 50 - 49.5 = 0.5 gives 1, where rounding the offset
    // first would give 0. A size below one pixel is refused before rounding, so 0.6 does not
    // become 1. Positions must fit a signed 32-bit integer and sizes an unsigned one: `far_left`
    // lands on -2147483649, one below the minimum, and 4294967295 is the largest width, which a
    // scale of 2 pushes out of range.
    return {PlacementCase{"scaled", 1.5, {10, 20, 200.3, 40}, AttachedPlacement{115, 80, 300, 60}},
            PlacementCase{"half_away_from_zero", 1.0, {-100.5, -49.5, 2.5, 1.5}, AttachedPlacement{-1, 1, 3, 2}},
            PlacementCase{"negative_half", 1.0, {-101.5, 0, 1, 1}, AttachedPlacement{-2, 50, 1, 1}},
            PlacementCase{"width_zero", 1.0, {0, 0, 0, 10}, kPositive},
            PlacementCase{"negative_height", 1.0, {0, 0, 10, -1}, kPositive},
            PlacementCase{"nan_x", 1.0, {kNaN, 0, 10, 10}, kFinite},
            PlacementCase{"infinite_height", 1.0, {0, 0, 10, kInf}, kFinite},
            PlacementCase{"nan_before_size", 1.0, {0, 0, 0, kNaN}, kFinite},
            PlacementCase{"under_one_pixel", 1.0, {0, 0, 0.4, 10}, kSize},
            PlacementCase{"rounds_to_one_but_refused", 1.0, {0, 0, 0.6, 10}, kSize},
            PlacementCase{"far_right", 1.0, {3e9, 0, 10, 10}, kPosition},
            PlacementCase{"position_checked_before_size", 1.0, {3e9, 0, 0.5, 10}, kPosition},
            PlacementCase{"far_left", 1.0, {-2147483649.0 - 100, 0, 10, 10}, kPosition},
            PlacementCase{"largest_size", 1.0, {0, 0, 4294967295.0, 1}, AttachedPlacement{100, 50, 4294967295u, 1}},
            PlacementCase{"too_wide", 2.0, {0, 0, 4294967295.0, 1}, kSize}};
}
INSTANTIATE_TEST_SUITE_P(Bounds, PlacementTest, ::testing::ValuesIn(placement_test_bounds()),
    [](const auto& info) { return std::string(info.param.name); });

class AttachTest : public WindowGroupTest {
public:
    // The base fixture has to be set up first, since it supplies `g` and the window helpers used
    // here.
    void SetUp() override {
        WindowGroupTest::SetUp();
        main = make_window("main", {100, 50, 1100, 850});
        zorder_init(g, "main", main);
        // Puts `main` in the foreground, so a test can tell whether showing `agent` took the
        // activation away.
        win::stand_in::click(main);
        // The last argument creates the window hidden, so a later visible state can only come from
        // the code under test.
        agent = make_window("agent", {0, 0, 10, 10}, false);
    }

    // Asks the window itself for its owner and not the group's own records, so both sides of an
    // attachment can be checked separately.
    bool owned_by(win::Hwnd window, win::Hwnd owner) { return win::get_window(window, win::kGwOwner) == owner; }
    // This extended style forces a taskbar button, which an attached window should not have. The
    // cast matches the signed value that `get_window_long` returns.
    bool app_window(win::Hwnd window) {
        return win::get_window_long(window, win::kGwlExStyle) & static_cast<std::int32_t>(win::kWsExAppWindow);
    }

    win::Hwnd main = 0, agent = 0;
};

TEST_F(AttachTest, PresentPlacesOwnsShowsAndStacksTheWindow) {
    // 144 DPI is 1.5 times the base of 96, so the offsets 10 and 20 become 15 and 30, and the size
    // 200.3 by 40 becomes 300 by 60.
    win::stand_in::set_monitor_dpi(144);
    const auto origin = win::get_window_rect(main).value();
    ASSERT_TRUE(present_attached_window(g, "agent", "main", 0, {10, 20, 200.3, 40}));
    EXPECT_EQ(win::get_window_rect(agent), (win::Rect{origin.left + 15, origin.top + 30, origin.left + 15 + 300,
                                                       origin.top + 30 + 60}));
    EXPECT_TRUE(win::is_window_visible(agent));
    EXPECT_TRUE(owned_by(agent, main));
    EXPECT_FALSE(app_window(agent)) << "no taskbar button";
    EXPECT_EQ(win::get_foreground_window(), main) << "shown without activation";
    EXPECT_EQ(zorder_hwnd_for_label(g, "agent"), std::optional<win::Hwnd>(agent));
    EXPECT_EQ(attached_window_children(g, "main"), std::vector<std::string>{"agent"});
    // A lower index is nearer the top: the attached window must lie above its parent.
    EXPECT_LT(z_index(agent), z_index(main));
}

// `arrange` changes the windows after a first successful present and may be empty. `label` and
// `parent` are the arguments of the second present, which must fail with `message`.
struct PresentFailure {
    const char* name;
    std::string label;
    std::string parent;
    std::function<void(AttachTest&)> arrange;
    std::string message;
    bool concealed = true; // the main-thread step failed: the window is hidden and released
};

void PrintTo(const PresentFailure& c, std::ostream* os) { *os << c.name; }

class PresentFailureTest : public AttachTest, public ::testing::WithParamInterface<PresentFailure> {};

TEST_P(PresentFailureTest, FailureLeavesTheWindowHiddenUnownedAndUnregistered) {
    const auto& c = GetParam();
    // It was presented before: a failed present takes that back too.
    ASSERT_TRUE(present_attached_window(g, "agent", "main", 0, {0, 0, 50, 50}));
    if (c.arrange) c.arrange(*this);
    auto outcome = present_attached_window(g, c.label, c.parent, 0, {0, 0, 50, 50});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().render(), c.message);
    // There are three outcomes. A refused argument leaves the earlier attachment as it was, a
    // failed step for `agent` undoes it, and for any other label only the message is checked, as
    // `agent` is not the window concerned.
    if (!c.concealed) {
        EXPECT_TRUE(win::is_window_visible(agent)) << "a refused argument changes nothing";
        EXPECT_TRUE(owned_by(agent, main));
    } else if (c.label == "agent") {
        EXPECT_FALSE(win::is_window_visible(agent));
        EXPECT_FALSE(owned_by(agent, main));
        EXPECT_EQ(zorder_hwnd_for_label(g, "agent"), std::nullopt);
        // An empty answer shows that the relation is gone from the group's records too, and not
        // just from the window.
        EXPECT_EQ(attached_window_mark_active(g, "agent"), std::nullopt);
    }
}

// Only `blank_parent` is marked as changing nothing, because its label is `agent` and the refusal
// comes before any window is touched. The parent there is a multi-byte blank, so the emptiness
// check has to look beyond ASCII spaces. A hidden or minimised parent gives the same message as a
// missing one.
std::vector<PresentFailureTest::ParamType> present_failure_test_failures() {
    return {PresentFailure{"blank_label", "  ", "main", {}, "attached window labels must not be empty"},
            PresentFailure{"blank_parent", "agent", "\xE3\x80\x80", {}, "attached window labels must not be empty", false},
            PresentFailure{"itself", "main", "main", {}, "window cannot be attached to itself"},
            PresentFailure{"unknown_label", "nobody", "main", {}, "window 'nobody' is unavailable"},
            PresentFailure{"unknown_parent", "agent", "ghost", {}, "parent window 'ghost' is unavailable"},
            PresentFailure{"minimised_parent", "agent", "main",
                           [](AttachTest& t) { win::stand_in::user_minimize(t.main); },
                           "parent window 'main' is unavailable"},
            PresentFailure{"hidden_parent", "agent", "main", [](AttachTest& t) { win::show_window(t.main, win::kSwHide); },
                           "parent window 'main' is unavailable"},
            PresentFailure{"cycle", "agent", "side",
                           [](AttachTest& t) {
                               // Records `side` as a child of `agent`, so attaching `agent` to
                               // `side` would close the loop.
                               t.make_window("side");
                               attached_window_register(t.g, "side", "agent", 0);
                           },
                           "attach 'agent' -> 'side' would create a cycle"}};
}
INSTANTIATE_TEST_SUITE_P(Failures, PresentFailureTest, ::testing::ValuesIn(present_failure_test_failures()),
    [](const auto& info) { return std::string(info.param.name); });

// Separates two failures of the hand-over to the main thread: a task that was accepted but dropped
// before it ran, and one that was refused at scheduling. In both cases the caller has to get an
// error instead of waiting for a result that cannot come.
TEST_F(AttachTest, ADroppedOrRefusedMainThreadStepIsReported) {
    drop_main_thread_tasks = true;
    EXPECT_EQ(present_attached_window(g, "agent", "main", 0, {0, 0, 5, 5}).error().render(),
              "attached-window operation was dropped: channel closed");
    // Reset first, so that the second message can only come from the refusal.
    drop_main_thread_tasks = false;
    refuse_main_thread = true;
    EXPECT_EQ(conceal_attached_window(g, "agent").error().render(), "failed to schedule attached-window operation: event loop closed");
}

TEST_F(AttachTest, ConcealHidesAndDisownsAndSucceedsWithoutAWindow) {
    ASSERT_TRUE(present_attached_window(g, "agent", "main", 0, {0, 0, 50, 50}));
    ASSERT_TRUE(conceal_attached_window(g, "agent"));
    EXPECT_FALSE(win::is_window_visible(agent));
    EXPECT_FALSE(owned_by(agent, main));
    EXPECT_TRUE(attached_window_children(g, "main").empty());
    // A label without a window counts as already concealed, so callers need not check first; only
    // an empty label is an error.
    EXPECT_TRUE(conceal_attached_window(g, "never-made"));
    EXPECT_EQ(conceal_attached_window(g, "").error().render(), "attached window label must not be empty");
}

TEST_F(AttachTest, AttachOwnsWithoutShowingAndDetachDisowns) {
    // Attaching returns nothing to check here, so skipped calls can be seen only in the log, and
    // the capture has to exist before the first of them.
    LogCapture log;
    attach_window_to_parent(g, "agent", "main", 2);
    EXPECT_TRUE(owned_by(agent, main));
    EXPECT_FALSE(app_window(agent));
    EXPECT_FALSE(win::is_window_visible(agent));
    EXPECT_EQ(zorder_hwnd_for_label(g, "agent"), std::optional<win::Hwnd>(agent));

    // A second attach moves the window to the new parent without a detach in between; the owner
    // must follow.
    const auto side = make_window("side");
    attach_window_to_parent(g, "agent", "side", 2);
    EXPECT_TRUE(log.contains("info [attach_window] reparenting 'agent' to 'side'"));
    EXPECT_TRUE(owned_by(agent, side));

    attach_window_to_parent(g, "main", "main", 0);
    EXPECT_TRUE(log.contains("error [attach_window_to_parent] label == parent_label ('main'), skipping"));
    // At this point `agent` belongs to `side`, so the reverse attachment would make each the
    // parent of the other.
    attach_window_to_parent(g, "side", "agent", 0);
    EXPECT_TRUE(log.contains("error [attach_window] attach 'side' -> 'agent' would create a cycle, skipping"));

    detach_window_from_parent(g, "agent");
    EXPECT_FALSE(owned_by(agent, side));
    EXPECT_FALSE(app_window(agent)) << "the taskbar style is not given back";
    EXPECT_EQ(zorder_hwnd_for_label(g, "agent"), std::nullopt);
}

// A native child is recorded under the label passed in, such as `view-1`, and not under the name
// its window was made with.
TEST_F(AttachTest, NativeChildIsOwnedUnlessItIsAManagedNativeWindow) {
    const auto popup = make_window("popup-hwnd");
    on_native_child_created(g, "view-1", popup, "main");
    EXPECT_TRUE(owned_by(popup, main));
    EXPECT_EQ(native_child_parent_for_window(g, popup), std::optional<std::string>("main"));
    EXPECT_EQ(zorder_label_for_hwnd(g, popup), std::optional<std::string>("view-1"));

    const auto native = make_window("native-hwnd");
    // Has to come before the creation notice, which decides about ownership when it arrives. A
    // managed window still gets its label in the stacking order and only the owner is left alone.
    replace_managed_native_windows(g, {static_cast<std::uint32_t>(native)});
    on_native_child_created(g, "view-2", native, "main");
    EXPECT_FALSE(owned_by(native, main));
    EXPECT_EQ(zorder_label_for_hwnd(g, native), std::optional<std::string>("view-2"));
}

TEST_F(AttachTest, ForegroundReturnsToTheOwnerOnlyFromThePopupOrWhatItOwns) {
    const auto popup = make_window("popup");
    const auto dialog = make_window("dialog");
    // For a top-level window this index sets the owner, so the chain is `main`, then `popup`, then
    // `dialog`.
    win::set_window_long_ptr(popup, win::kGwlpHwndParent, static_cast<std::intptr_t>(main));
    win::set_window_long_ptr(dialog, win::kGwlpHwndParent, static_cast<std::intptr_t>(popup));
    const auto foreign = make_foreign();

    // The user has moved on to a window outside the chain, so handing the foreground to `main`
    // would take it away from them.
    win::stand_in::click(foreign);
    return_foreground_to_owner(g, popup);
    EXPECT_EQ(win::get_foreground_window(), foreign);

    // The dialog is not the popup itself but is owned by it, so the foreground still goes back to
    // `main`.
    win::stand_in::click(dialog);
    return_foreground_to_owner(g, popup);
    EXPECT_EQ(win::get_foreground_window(), main);

    win::stand_in::click(popup);
    win::stand_in::user_minimize(main);
    // Clicked again because minimising the owner may have moved the foreground; the popup must
    // hold it for the check to reach the minimised owner.
    win::stand_in::click(popup);
    return_foreground_to_owner(g, popup);
    EXPECT_EQ(win::get_foreground_window(), popup) << "a minimised owner is not activated";
}

} // namespace
} // namespace merivane::window::testing
