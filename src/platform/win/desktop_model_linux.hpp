#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/win/desktop.hpp"

// The model desktop's state and the steps its files share: the windows, the z-order, the
// message dispatch and the activation. Only the desktop's own files include it.
namespace merivane::platform::win::desktop_model {

struct DesktopSubclass {
    SubclassProc proc;
    std::uintptr_t id;
    std::uintptr_t ref;
};

struct DesktopWindow {
    std::uint32_t process = 0;
    std::uint32_t thread = 0;
    std::string class_name;
    std::string title;
    Rect rect;
    Rect restore_rect; // the rectangle a minimised window comes back to
    Rect normal_rect;  // the rectangle a maximised window comes back to
    bool zoomed = false;
    bool visible = true;
    bool hidden_by_owner = false;
    bool iconic = false;
    bool enabled = true;
    Hwnd owner = 0;
    Hwnd parent = 0;
    std::vector<Hwnd> children; // top first
    std::int32_t style = 0;
    std::int32_t ex_style = 0;
    std::intptr_t user_data = 0;
    std::vector<DesktopSubclass> chain; // in installation order; the last installed runs first
    std::map<std::uint32_t, std::int32_t> dwm;
    WindowPainter painter;
};

struct DesktopTimer {
    Hwnd window;
    std::uintptr_t id;
    std::uint32_t interval;
    std::uint64_t due;
    std::uint64_t order;
};

struct DesktopHook {
    HookHandle handle;
    std::uint32_t event_min, event_max;
    WinEventProc proc;
    std::uint32_t process;
};

struct DeferEntry {
    Hwnd window, insert_after;
    std::int32_t x, y, cx, cy;
    std::uint32_t flags;
};

constexpr std::int32_t kScreenWidth = 1920, kScreenHeight = 1080;

struct Desktop {
    std::mutex mutex;
    std::map<Hwnd, DesktopWindow> windows;
    std::vector<Hwnd> z; // top-level windows, top first; topmost ones form the prefix
    std::uintptr_t next_handle = 0x10010;
    Hwnd foreground = 0;
    Hwnd focus = 0;
    std::uint64_t clock = 1'000'000;
    std::uint64_t timer_order = 0;
    std::vector<DesktopTimer> timers;
    std::vector<DesktopHook> hooks;
    HookHandle next_hook = 0x900;
    bool refuse = false;
    int failing_set_window_pos = 0;
    std::uint64_t set_window_pos_calls = 0;
    std::uint32_t dpi = 96;
    std::vector<stand_in::HotKey> hot_keys;
    std::map<DeferHandle, std::vector<DeferEntry>> batches;
    DeferHandle next_batch = 0x7000;
    std::map<std::uint32_t, std::string> images;
    std::set<std::string, std::less<>> classes;
    int failing_creations = 0;
    // The screen's pixels row by row once something is painted; empty (all black) until then,
    // so that a program which never reads the screen does not hold a whole screen.
    std::vector<std::uint32_t> screen;
    int failing_screen_reads = 0;
    std::map<Hwnd, stand_in::LayeredUpload> uploads;
    std::uint64_t upload_count = 0;
    std::map<Hwnd, stand_in::LayeredAttributes> layered_attributes;
};

// The one desktop of the process (desktop_linux.cpp).
Desktop& desk();

// The calling thread's last error, and whether the window menu opened on its last Alt press.
extern thread_local std::uint32_t t_last_error;
extern thread_local bool t_menu_opened;

// The window `h`, or none (lock held).
DesktopWindow* find_locked(Hwnd h);
std::uint32_t own_pid();

// Runs a message through the window's subclass chain on the calling thread; 0 for a window gone.
LResult dispatch(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam);
LResult default_proc(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam);

// The z-order (lock held): places a top-level window after `after`; whether it and its parents are shown.
void place_locked(Hwnd h, Hwnd after);
bool window_shown_locked(Hwnd h);

void activate(Hwnd window, bool raise);
void activate_next();

} // namespace merivane::platform::win::desktop_model
