#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The desktop's window manager as the program calls it: top-level windows in one z-order with a
// topmost band, SetWindowPos and DeferWindowPos, subclass chains with synchronous messages, timers,
// foreground and focus, foreground WinEvent hooks, monitors with DPI, desktop-manager attributes
// and system-wide hotkeys. On this system the desktop is a model kept in the process: deterministic,
// with a clock that only the tests advance (`stand_in`). Calls are thread-safe; messages are sent
// synchronously on the calling thread with no lock held, so a window procedure may call back in.
namespace merivane::platform::win {

using Hwnd = std::uintptr_t; // 0: no window
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;
using HookHandle = std::uintptr_t;

struct Rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

// Insert-after values of SetWindowPos.
inline constexpr Hwnd kHwndTop = 0;
inline constexpr Hwnd kHwndBottom = 1;
inline constexpr Hwnd kHwndTopmost = static_cast<Hwnd>(-1);
inline constexpr Hwnd kHwndNoTopmost = static_cast<Hwnd>(-2);

// SetWindowPos flags.
inline constexpr std::uint32_t kSwpNoSize = 0x0001, kSwpNoMove = 0x0002, kSwpNoZOrder = 0x0004,
                               kSwpNoActivate = 0x0010, kSwpShowWindow = 0x0040, kSwpHideWindow = 0x0080,
                               kSwpNoSendChanging = 0x0400;

// Messages.
inline constexpr std::uint32_t kWmMove = 0x0003, kWmSize = 0x0005, kWmActivate = 0x0006, kWmSetFocus = 0x0007,
                               kWmWindowPosChanging = 0x0046, kWmStyleChanging = 0x007C, kWmNcDestroy = 0x0082,
                               kWmSysCommand = 0x0112, kWmTimer = 0x0113, kWmEnterSizeMove = 0x0231,
                               kWmExitSizeMove = 0x0232, kWmDpiChanged = 0x02E0, kWmHotKey = 0x0312;
// WM_HOTKEY's lParam for a release (the model reports releases too, as the hotkey facility does).
inline constexpr LParam kHotKeyReleased = LParam{1} << 31;
inline constexpr WParam kSizeRestored = 0, kSizeMinimized = 1, kSizeMaximized = 2;
inline constexpr WParam kWaInactive = 0, kWaActive = 1;
inline constexpr WParam kScKeyMenu = 0xF100;

// Window longs and styles.
inline constexpr int kGwlStyle = -16, kGwlExStyle = -20, kGwlpHwndParent = -8, kGwlpUserData = -21;
inline constexpr std::uint32_t kWsChild = 0x40000000, kWsVisible = 0x10000000, kWsDisabled = 0x08000000,
                               kWsMinimize = 0x20000000;
inline constexpr std::uint32_t kWsExTopmost = 0x00000008, kWsExAppWindow = 0x00040000, kWsExLayered = 0x00080000,
                               kWsExTransparent = 0x00000020, kWsExNoActivate = 0x08000000,
                               kWsExToolWindow = 0x00000080;

// GetWindow relations.
inline constexpr unsigned kGwHwndNext = 2, kGwHwndPrev = 3, kGwOwner = 4, kGwChild = 5;

// ShowWindow commands.
inline constexpr int kSwHide = 0, kSwShowNormal = 1, kSwShowMinimized = 2, kSwMaximize = 3, kSwShowNoActivate = 4,
                     kSwShow = 5, kSwMinimize = 6, kSwRestore = 9;

// WinEvent.
inline constexpr std::uint32_t kEventSystemForeground = 0x0003;
inline constexpr std::int32_t kObjIdWindow = 0;

// Error codes of GetLastError.
inline constexpr std::uint32_t kErrorInvalidWindowHandle = 1400, kErrorAccessDenied = 5;
// A window that has no picture to give (ERROR_NOT_READY), one whose picture did not come in time
// (ERROR_TIMEOUT).
inline constexpr std::uint32_t kErrorNotReady = 21, kErrorTimeout = 1460;

// The message carried by WM_WINDOWPOSCHANGING: lParam points at it, and the handler may change it.
struct WindowPos {
    Hwnd hwnd = 0;
    Hwnd insert_after = 0;
    std::int32_t x = 0, y = 0, cx = 0, cy = 0;
    std::uint32_t flags = 0;
};

// The message carried by WM_STYLECHANGING: the handler may change `new_style`.
struct StyleStruct {
    std::uint32_t old_style = 0;
    std::uint32_t new_style = 0;
};

// A subclass procedure: (window, message, wParam, lParam, subclass id, reference data).
using SubclassProc = LResult (*)(Hwnd, std::uint32_t, WParam, LParam, std::uintptr_t, std::uintptr_t);
// A WinEvent callback: (hook, event, window, object id, child id, thread, time). A closure, so that
// a hook reaches the object that installed it.
using WinEventProc = std::function<void(HookHandle, std::uint32_t, Hwnd, std::int32_t, std::int32_t, std::uint32_t,
                                        std::uint32_t)>;

std::uint32_t get_last_error();
void set_last_error(std::uint32_t code);
// The text of a system error code ("The operation completed successfully." for 0).
std::string describe_error(std::uint32_t code);

std::uint32_t get_current_process_id();
// Milliseconds of the desktop's clock (GetTickCount64).
std::uint64_t tick_count();

bool is_window(Hwnd window);
bool is_window_visible(Hwnd window);
bool is_iconic(Hwnd window);
// A maximised window; it stays so while minimised.
bool is_zoomed(Hwnd window);
// GetWindowPlacement: the rectangle the window has when neither minimised nor maximised.
struct WindowPlacement {
    Rect normal;
    bool minimized = false;
    bool maximized = false;
};
std::optional<WindowPlacement> get_window_placement(Hwnd window);
bool is_window_enabled(Hwnd window);
bool is_child(Hwnd parent, Hwnd window);
// Frameless windows: the client area is the window rectangle.
std::optional<Rect> get_window_rect(Hwnd window);
// The thread id, and the process id through `process`; 0 for no window.
std::uint32_t get_window_thread_process_id(Hwnd window, std::uint32_t* process);
std::optional<std::string> get_class_name(Hwnd window);
std::string get_window_text(Hwnd window);
// Executable path of a process (QueryFullProcessImageNameW); nothing when it cannot be queried.
std::optional<std::string> process_image_name(std::uint32_t process);

std::int32_t get_window_long(Hwnd window, int index);
// Returns the previous value; sends WM_STYLECHANGING first for the style indexes.
std::int32_t set_window_long(Hwnd window, int index, std::int32_t value);
std::intptr_t get_window_long_ptr(Hwnd window, int index);
std::intptr_t set_window_long_ptr(Hwnd window, int index, std::intptr_t value);
Hwnd get_window(Hwnd window, unsigned relation);

bool set_window_pos(Hwnd window, Hwnd insert_after, std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy,
                    std::uint32_t flags);
// DeferWindowPos: positions collected and applied in one EndDeferWindowPos, in order.
using DeferHandle = std::uintptr_t;
DeferHandle begin_defer_window_pos(int count);
DeferHandle defer_window_pos(DeferHandle batch, Hwnd window, Hwnd insert_after, std::int32_t x, std::int32_t y,
                             std::int32_t cx, std::int32_t cy, std::uint32_t flags);
bool end_defer_window_pos(DeferHandle batch);
// Returns whether the window was visible before.
bool show_window(Hwnd window, int command);
bool enable_window(Hwnd window, bool enable);

// Window classes and top-level windows made by the program itself (CreateWindowExW). A class must
// be registered first; registering one twice fails.
bool register_class(std::string_view name);
Hwnd create_window_ex(std::uint32_t ex_style, std::string_view class_name, std::string_view title, std::uint32_t style,
                      Rect rect, Hwnd owner);
bool destroy_window(Hwnd window);
inline constexpr std::uint32_t kErrorClassDoesNotExist = 1411, kErrorClassAlreadyExists = 1410;
inline constexpr std::uint32_t kWsPopup = 0x80000000;

// What a window drawn by another component shows (a browser engine's page): fills `pixels` with
// width × height words (0xAARRGGBB, top-down, the window's size in device pixels) or answers false
// with the last error set. Called on the printing thread, which it may block; it must not call
// back into the window's own thread synchronously.
using WindowPainter = std::function<bool(std::int32_t width, std::int32_t height, std::vector<std::uint32_t>& pixels)>;
// Gives the window its painter (an empty one takes it away); forgotten with the window.
bool set_window_painter(Hwnd window, WindowPainter painter);
// The window's painter; empty for a window without one (or no window).
WindowPainter window_painter(Hwnd window);

bool set_window_subclass(Hwnd window, SubclassProc proc, std::uintptr_t id, std::uintptr_t ref);
bool remove_window_subclass(Hwnd window, SubclassProc proc, std::uintptr_t id);
// Passes a message to the next procedure of the chain (the window's own at the end).
LResult def_subclass_proc(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam);
LResult send_message(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam);

// Timers without callback: WM_TIMER to the window's procedures. Setting an id again replaces it.
std::uintptr_t set_timer(Hwnd window, std::uintptr_t id, std::uint32_t milliseconds);
bool kill_timer(Hwnd window, std::uintptr_t id);

Hwnd get_foreground_window();
bool set_foreground_window(Hwnd window);
Hwnd get_focus();
// The previous focus window, 0 with an error set on failure.
Hwnd set_focus(Hwnd window);

// Out-of-context hooks: callbacks arrive synchronously after the change. Process 0: every process.
HookHandle set_win_event_hook(std::uint32_t event_min, std::uint32_t event_max, WinEventProc proc,
                              std::uint32_t process, std::uint32_t thread, std::uint32_t flags);
bool unhook_win_event(HookHandle hook);

// Monitors and DPI.
std::uint32_t get_dpi_for_window(Hwnd window);

// Desktop-manager attributes (DwmSetWindowAttribute): a negative HRESULT on failure.
std::int32_t dwm_set_window_attribute(Hwnd window, std::uint32_t attribute, std::int32_t value);

// The screen image (the primary monitor, 0x00RRGGBB per pixel): BitBlt of an area from the screen
// DC into a 32-bit top-down buffer of width × height; pixels outside the screen read as black.
bool bit_blt_from_screen(std::uint32_t* dest, std::int32_t width, std::int32_t height, std::int32_t left,
                         std::int32_t top);
// UpdateLayeredWindow with ULW_ALPHA: a size × size premultiplied image; the desktop keeps the last
// one per window.
bool update_layered_window(Hwnd window, std::int32_t size, const std::uint32_t* pixels);

// SetLayeredWindowAttributes of a WS_EX_LAYERED window (ERROR_INVALID_PARAMETER otherwise).
bool set_layered_window_attributes(Hwnd window, std::uint32_t colour_key, std::uint8_t alpha, std::uint32_t flags);
// UpdateWindow: the model paints nothing; fails only for a window that does not exist.
bool update_window(Hwnd window);

// System-wide hotkeys.
bool register_hot_key(Hwnd window, int id, std::uint32_t modifiers, std::uint32_t key);
bool unregister_hot_key(Hwnd window, int id);

namespace stand_in {

struct NewWindow {
    std::uint32_t process = 0;  // 0: this process
    std::uint32_t thread = 1;
    std::string class_name = "MerivaneWindow";
    std::string title;
    Rect rect{0, 0, 800, 600};
    bool visible = true;
    Hwnd owner = 0;
    Hwnd parent = 0; // a child window (WS_CHILD) of this window; children are not in the z-order
    std::int32_t ex_style = 0;
    bool no_activate = false;
};

// Creates a window at the top of its band (children last among their siblings). Not activated.
Hwnd create_window(const NewWindow& shape);
// Sends WM_NCDESTROY through the chain, then forgets the window and its children.
void destroy_window(Hwnd window);
// Paints an area of the screen image in one colour (0x00RRGGBB); the next `count` screen reads fail.
void fill_screen(Rect area, std::uint32_t color);
void fail_screen_reads(int count);
// The last layered image of a window and how many were uploaded in all.
struct LayeredUpload {
    std::int32_t size = 0;
    std::vector<std::uint32_t> pixels;
};
std::optional<LayeredUpload> layered_upload(Hwnd window);
std::uint64_t layered_uploads();
// The last SetLayeredWindowAttributes of a window.
struct LayeredAttributes {
    std::uint32_t colour_key = 0;
    std::uint8_t alpha = 0;
    std::uint32_t flags = 0;
    bool operator==(const LayeredAttributes&) const = default;
};
std::optional<LayeredAttributes> layered_attributes(Hwnd window);
// The next `count` window creations fail.
void fail_window_creation(int count);
// Forgets every window, hook, timer, hotkey, class and switch; the clock stays. For tests.
void reset();

// Top-level windows from top to bottom (topmost band first), hidden ones included.
std::vector<Hwnd> z_order();
// Visible ones only.
std::vector<Hwnd> visible_z_order();

// The clock: runs every timer due within `milliseconds`, in due order.
void advance(std::uint64_t milliseconds);
struct TimerInfo {
    Hwnd window;
    std::uintptr_t id;
    std::uint32_t interval;
    std::uint64_t due;
};
std::vector<TimerInfo> timers();

// While set, SetForegroundWindow refuses (as Windows does for a background process).
void refuse_activation(bool refuse);
// The user clicks a window: it is raised as Windows raises an activated window (WM_WINDOWPOSCHANGING
// first, which may veto the z-order part), becomes the foreground and gets the focus.
void click(Hwnd window);
// The user minimises or restores a window (taskbar button).
void user_minimize(Hwnd window);
void user_restore(Hwnd window);
// The user drags a window by its caption: WM_ENTERSIZEMOVE, a move, WM_EXITSIZEMOVE.
void user_drag(Hwnd window, std::int32_t x, std::int32_t y);
// The user presses Alt alone over a window: WM_SYSCOMMAND SC_KEYMENU. Returns whether the window
// menu opened (the message reached the window's own procedure).
bool press_alt(Hwnd window);

// Monitors: the primary is 1920×1080 at 96 dpi. Changing a monitor's DPI sends WM_DPICHANGED to
// the windows on it.
void set_monitor_dpi(std::uint32_t dpi);

// The last value a window got for a desktop-manager attribute.
std::optional<std::int32_t> dwm_attribute(Hwnd window, std::uint32_t attribute);
// The next `count` SetWindowPos calls fail with ERROR_ACCESS_DENIED.
void fail_set_window_pos(int count);
// How many SetWindowPos calls reached the desktop (a DeferWindowPos batch counts its entries).
std::uint64_t set_window_pos_calls();

// Hotkeys: the registrations, and a key press that reaches the registering window's procedures as
// WM_HOTKEY (and the release as WM_HOTKEY with lParam's high bit set).
struct HotKey {
    Hwnd window;
    int id;
    std::uint32_t modifiers;
    std::uint32_t key;
};
std::vector<HotKey> hot_keys();
bool press_hot_key(std::uint32_t modifiers, std::uint32_t key);
bool release_hot_key(std::uint32_t modifiers, std::uint32_t key);
// The executable path that process_image_name reports for a foreign process.
void set_process_image(std::uint32_t process, std::string path);
// A process id other than this process's, for foreign windows.
inline constexpr std::uint32_t kForeignProcess = 0x7fff0001;

} // namespace stand_in

// The monitor nearest to a point (MonitorFromPoint, MONITOR_DEFAULTTONEAREST): its rectangle
// (GetMonitorInfoW rcMonitor) and effective DPI (GetDpiForMonitor). The model has one monitor.
struct MonitorInfo {
    Rect rect;
    std::uint32_t dpi = 96;
};
MonitorInfo monitor_from_point(std::int32_t x, std::int32_t y);

} // namespace merivane::platform::win
