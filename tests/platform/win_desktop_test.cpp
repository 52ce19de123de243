#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/desktop.hpp"
#include "platform/win/hotkeys.hpp"

namespace merivane::platform::win {
namespace {

class ModelDesktopTest : public ::testing::Test {
protected:
    // The desktop's state is shared by the whole process, so it is reset on both sides of each
    // test: windows, z-order, timers or paint left by one would change the exact values another
    // expects.
    void SetUp() override { stand_in::reset(); }
    void TearDown() override { stand_in::reset(); }

    // Process 0 stands for the current process, as the foreground hook test relies on. The other
    // fields keep their defaults, which give the rectangle {0, 0, 800, 600}.
    static Hwnd make(std::uint32_t process = 0) {
        stand_in::NewWindow shape;
        shape.process = process;
        return stand_in::create_window(shape);
    }
};

// Global because subclass procedures are plain function pointers and cannot capture. The fixture's
// reset does not touch it, so a test that reads it clears it first.
std::vector<std::string> g_desktop_trace;

// Adds 1 to whatever the rest of the chain returns, so the final result shows which procedures ran
// as well as the trace does.
LResult outer_proc(Hwnd w, std::uint32_t m, WParam wp, LParam lp, std::uintptr_t id, std::uintptr_t) {
    g_desktop_trace.push_back("outer" + std::to_string(id));
    return def_subclass_proc(w, m, wp, lp) + 1;
}

LResult inner_proc(Hwnd w, std::uint32_t m, WParam wp, LParam lp, std::uintptr_t id, std::uintptr_t ref) {
    g_desktop_trace.push_back("inner" + std::to_string(id) + ":" + std::to_string(ref));
    // Timer messages end here and never reach the default handling; they are still traced, which
    // lets the timer test count firings by trace size.
    if (m == kWmTimer) return 40;
    return def_subclass_proc(w, m, wp, lp) + 10;
}

// The screen reads black until painted, across its edges too, and again after a reset.
TEST_F(ModelDesktopTest, ScreenReadsBlackUntilPaintedAndAfterAReset) {
    // Filled with 7 so that zeros afterwards prove the copy wrote every pixel.
    std::vector<std::uint32_t> pixels(4, 7);
    // On the 1920 by 1080 screen only the first of these four pixels exists; the other three lie
    // past the right or bottom edge and must still read 0.
    ASSERT_TRUE(bit_blt_from_screen(pixels.data(), 2, 2, 1919, 1079));
    EXPECT_EQ(pixels, (std::vector<std::uint32_t>{0, 0, 0, 0}));
    // Right and bottom are exclusive, so this paints (1,1) and (2,1). The 2 by 2 copy from the
    // origin sees only (1,1), at index 1 * 2 + 1 = 3.
    stand_in::fill_screen(Rect{1, 1, 3, 2}, 0x00AABBCC);
    ASSERT_TRUE(bit_blt_from_screen(pixels.data(), 2, 2, 0, 0));
    EXPECT_EQ(pixels, (std::vector<std::uint32_t>{0, 0, 0, 0x00AABBCC}));
    stand_in::reset();
    ASSERT_TRUE(bit_blt_from_screen(pixels.data(), 2, 2, 1, 1));
    EXPECT_EQ(pixels, (std::vector<std::uint32_t>{0, 0, 0, 0}));
}

TEST_F(ModelDesktopTest, LastInstalledSubclassRunsFirstAndPassesDown) {
    const auto w = make();
    g_desktop_trace.clear();
    ASSERT_TRUE(set_window_subclass(w, &inner_proc, 1, 7));
    // Both use id 1: a subclass is identified by its procedure together with its id, so this adds
    // a second entry and does not replace the first.
    ASSERT_TRUE(set_window_subclass(w, &outer_proc, 1, 0));
    // The default handling gives 0, inner adds 10 and outer adds 1, hence 11; with outer removed
    // the same message gives 10.
    EXPECT_EQ(send_message(w, 0x400, 0, 0), 11);
    EXPECT_EQ(g_desktop_trace, (std::vector<std::string>{"outer1", "inner1:7"}));
    ASSERT_TRUE(remove_window_subclass(w, &outer_proc, 1));
    EXPECT_FALSE(remove_window_subclass(w, &outer_proc, 1));
    EXPECT_EQ(send_message(w, 0x400, 0, 0), 10);
}

TEST_F(ModelDesktopTest, TopmostBandStaysAboveAndInsertAfterPlacesBelowTheGivenWindow) {
    const auto a = make(), b = make(), c = make();
    const auto flags = kSwpNoMove | kSwpNoSize | kSwpNoActivate;
    // The order lists the front window first, and a new window opens in front of the earlier ones.
    EXPECT_EQ(stand_in::z_order(), (std::vector<Hwnd>{c, b, a}));
    set_window_pos(a, kHwndTopmost, 0, 0, 0, 0, flags);
    // The top for an ordinary window is the top of its own band, so c passes b but stays under the
    // topmost a.
    set_window_pos(c, kHwndTop, 0, 0, 0, 0, flags);
    EXPECT_EQ(stand_in::z_order(), (std::vector<Hwnd>{a, c, b}));
    set_window_pos(c, b, 0, 0, 0, 0, flags);
    EXPECT_EQ(stand_in::z_order(), (std::vector<Hwnd>{a, b, c}));
    set_window_pos(b, a, 0, 0, 0, 0, flags);
    EXPECT_EQ(stand_in::z_order(), (std::vector<Hwnd>{a, b, c})) << "clamped to its own band";
    // Leaving the topmost band puts a at the front of the ordinary one, so the order does not
    // change.
    set_window_pos(a, kHwndNoTopmost, 0, 0, 0, 0, flags);
    EXPECT_EQ(stand_in::z_order(), (std::vector<Hwnd>{a, b, c}));
    set_window_pos(a, kHwndBottom, 0, 0, 0, 0, flags);
    EXPECT_EQ(stand_in::z_order(), (std::vector<Hwnd>{b, c, a}));
    EXPECT_EQ(get_window(c, kGwHwndPrev), b);
    EXPECT_EQ(get_window(b, kGwHwndPrev), Hwnd{0});
}

TEST_F(ModelDesktopTest, TimersFireOnTheManualClockInDueOrderAndReplaceBySameId) {
    const auto w = make();
    g_desktop_trace.clear();
    set_window_subclass(w, &inner_proc, 1, 0);
    set_timer(w, 5, 30);
    set_timer(w, 6, 20);
    set_timer(w, 5, 50); // replaces the 30 ms one
    stand_in::advance(19);
    EXPECT_TRUE(g_desktop_trace.empty());
    // The clock now stands at 50: timer 6 fired at 20 and 40, timer 5 at 50. Had the 30 ms timer
    // survived there would be a fourth entry.
    stand_in::advance(31);
    EXPECT_EQ(g_desktop_trace.size(), 3u) << "20, 40 and 50";
    EXPECT_TRUE(kill_timer(w, 6));
    EXPECT_FALSE(kill_timer(w, 6));
    // Up to 100 only timer 5 is left, and it fires once, at 100.
    stand_in::advance(50);
    EXPECT_EQ(g_desktop_trace.size(), 4u);
}

std::vector<Hwnd> g_desktop_hooked;
void record_foreground(HookHandle, std::uint32_t, Hwnd w, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t) {
    g_desktop_hooked.push_back(w);
}

TEST_F(ModelDesktopTest, ForegroundHooksFilterByProcessAndActivationCanBeRefused) {
    g_desktop_hooked.clear();
    const auto own = make(), foreign = make(stand_in::kForeignProcess);
    // The process id filters the events: the click on the foreign window is not recorded, while
    // bringing the own window forward is.
    set_win_event_hook(kEventSystemForeground, kEventSystemForeground, &record_foreground, get_current_process_id(), 0, 0);
    stand_in::click(foreign);
    ASSERT_TRUE(set_foreground_window(own));
    EXPECT_EQ(g_desktop_hooked, std::vector<Hwnd>{own});
    stand_in::refuse_activation(true);
    // Refusal affects only activation asked for by code; a click by the user still moves the
    // foreground.
    stand_in::click(foreign);
    EXPECT_FALSE(set_foreground_window(own));
    EXPECT_EQ(get_foreground_window(), foreign);
}

TEST_F(ModelDesktopTest, MinimisingHidesOwnedWindowsAndHandsTheForegroundOn) {
    const auto below = make(), owner = make(), owned = make();
    // On a top-level window this slot sets the owner, not a parent.
    set_window_long_ptr(owned, kGwlpHwndParent, static_cast<std::intptr_t>(owner));
    stand_in::click(owned);
    stand_in::user_minimize(owner);
    EXPECT_TRUE(is_iconic(owner));
    EXPECT_FALSE(is_window_visible(owned));
    EXPECT_EQ(get_foreground_window(), below);
    stand_in::user_restore(owner);
    EXPECT_TRUE(is_window_visible(owned));
    EXPECT_EQ(get_window_rect(owner), (Rect{0, 0, 800, 600}));
}

TEST_F(ModelDesktopTest, OwnerWritesReportFailuresThroughTheLastError) {
    const auto w = make();
    // A return of 0 can mean either failure or that there was no owner before, so the last error
    // is cleared first to tell them apart.
    set_last_error(0);
    EXPECT_EQ(set_window_long_ptr(w, kGwlpHwndParent, 0xBAD0), 0);
    EXPECT_EQ(get_last_error(), kErrorInvalidWindowHandle);
    set_last_error(0);
    EXPECT_EQ(set_window_long_ptr(w, kGwlpHwndParent, 0), 0);
    EXPECT_EQ(get_last_error(), 0u) << "a previous owner of 0 is no failure";
}

TEST_F(ModelDesktopTest, DeferredPositionsApplyInOrderAndCountAsCalls) {
    const auto a = make(), b = make();
    stand_in::fail_set_window_pos(0);
    const auto calls = stand_in::set_window_pos_calls();
    auto batch = begin_defer_window_pos(2);
    batch = defer_window_pos(batch, a, kHwndTop, 0, 0, 0, 0, kSwpNoMove | kSwpNoSize | kSwpNoActivate);
    // Position and size become edges: left 5 plus width 7 is 12, top 6 plus height 8 is 14.
    // Placing b after a works because a was moved to the top earlier in the batch.
    batch = defer_window_pos(batch, b, a, 5, 6, 7, 8, kSwpNoActivate);
    ASSERT_TRUE(end_defer_window_pos(batch));
    EXPECT_EQ(stand_in::z_order(), (std::vector<Hwnd>{a, b}));
    EXPECT_EQ(get_window_rect(b), (Rect{5, 6, 12, 14}));
    EXPECT_EQ(stand_in::set_window_pos_calls() - calls, 2u);
    // Makes the next positioning call fail with access denied.
    stand_in::fail_set_window_pos(1);
    EXPECT_FALSE(set_window_pos(a, 0, 1, 1, 0, 0, kSwpNoSize));
    EXPECT_EQ(get_last_error(), kErrorAccessDenied);
}

std::vector<WParam> g_size_kinds;

// Records the kind of each size change and passes every message on, so the window behaves as if it
// were not watched.
LResult size_recorder(Hwnd w, std::uint32_t m, WParam wp, LParam lp, std::uintptr_t, std::uintptr_t) {
    if (m == kWmSize) g_size_kinds.push_back(wp);
    return def_subclass_proc(w, m, wp, lp);
}

TEST_F(ModelDesktopTest, MaximiseFillsTheScreenAndKeepsTheNormalPlaceThroughAMinimise) {
    stand_in::NewWindow shape;
    shape.rect = {10, 20, 410, 320};
    const auto w = stand_in::create_window(shape);
    g_size_kinds.clear();
    ASSERT_TRUE(set_window_subclass(w, &size_recorder, 1, 0));

    show_window(w, kSwMaximize);
    EXPECT_TRUE(is_zoomed(w));
    EXPECT_EQ(get_window_rect(w), (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(get_foreground_window(), w);
    EXPECT_EQ(get_window_placement(w)->normal, (Rect{10, 20, 410, 320}));

    stand_in::user_minimize(w);
    EXPECT_TRUE(is_zoomed(w)) << "a maximised window stays so while minimised";
    EXPECT_EQ(get_window_placement(w)->normal, (Rect{10, 20, 410, 320}));
    stand_in::user_restore(w);
    EXPECT_EQ(get_window_rect(w), (Rect{0, 0, 1920, 1080})) << "restored from the taskbar: maximised again";

    // Unlike the restore from the taskbar, which returned to maximised, this one starts from a
    // maximised window and goes back to the normal rectangle.
    show_window(w, kSwRestore);
    EXPECT_FALSE(is_zoomed(w));
    EXPECT_EQ(get_window_rect(w), (Rect{10, 20, 410, 320}));
    EXPECT_EQ(g_size_kinds, (std::vector<WParam>{kSizeMaximized, kSizeMinimized, kSizeMaximized, kSizeRestored}));

    const auto placement = get_window_placement(w);
    ASSERT_TRUE(placement);
    EXPECT_FALSE(placement->maximized);
    EXPECT_FALSE(get_window_placement(0x1));
}

TEST_F(ModelDesktopTest, HotKeysAreSystemWideAndReachTheRegisteringWindow) {
    const auto w = make();
    g_desktop_trace.clear();
    set_window_subclass(w, &inner_proc, 3, 0);
    ASSERT_TRUE(register_hot_key(w, 1, 0x2, 0x41));
    // The window and id differ, but the key combination is already held, and that alone decides.
    EXPECT_FALSE(register_hot_key(make(), 2, 0x2, 0x41));
    EXPECT_TRUE(stand_in::press_hot_key(0x2, 0x41));
    EXPECT_FALSE(stand_in::press_hot_key(0x2, 0x42));
    EXPECT_EQ(g_desktop_trace, std::vector<std::string>{"inner3:0"});
}

// Two owners' hot-key tables: each lists and hears only its own accelerators; the desktop's keys
// stay system-wide, and a table that ends gives its keys back.
TEST_F(ModelDesktopTest, HotKeyTablesAreTheirOwnersAndGiveTheirKeysBackWhenTheyEnd) {
    // Declared before the tables because their callbacks refer to it, so it outlives them.
    std::vector<std::string> heard;
    auto first = std::make_unique<HotKeys>();
    HotKeys second;
    ASSERT_TRUE(first->register_accelerator("Control+K", [&](HotKeyState) { heard.push_back("first"); }));
    EXPECT_EQ(first->registered(), std::vector<std::string>{"Control+K"});
    EXPECT_TRUE(second.registered().empty());
    // This spelling resolves to the same keys as Control+K, so it collides with the first table's
    // entry; the error quotes the accelerator as the caller wrote it.
    const auto taken = second.register_accelerator("CommandOrControl+K", [&](HotKeyState) { heard.push_back("second"); });
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().render(), "CommandOrControl+K is taken: Hot key is already registered. (os error 1409)");
    ASSERT_TRUE(second.register_accelerator("Alt+Enter", [&](HotKeyState) { heard.push_back("second"); }));
    EXPECT_TRUE(stand_in::press_hot_key(0x2, 'K'));
    EXPECT_TRUE(stand_in::press_hot_key(0x1, 0x0D));
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));

    first.reset();
    EXPECT_FALSE(stand_in::press_hot_key(0x2, 'K')) << "the key went with its table";
    EXPECT_TRUE(second.register_accelerator("Control+K", [&](HotKeyState) { heard.push_back("second"); }));
    // Alt+Enter and the re-registered Control+K, both held by the second table.
    EXPECT_EQ(stand_in::hot_keys().size(), 2u);
}

} // namespace
} // namespace merivane::platform::win
