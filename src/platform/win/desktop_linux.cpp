#include "platform/win/desktop.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <mutex>

namespace merivane::platform::win {

namespace {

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

// Process-wide on purpose: the model stands for the system's one desktop, which every program and
// every application of this process shares (its z-order, foreground and system-wide hot keys).
Desktop& desk() {
    static Desktop d;
    return d;
}

// Per thread, as the system keeps them: the thread's last error, and whether the window menu
// opened on this thread's last Alt press.
thread_local std::uint32_t t_last_error = 0;
thread_local bool t_menu_opened = false;

DesktopWindow* find_locked(Hwnd h) {
    auto& d = desk();
    auto it = d.windows.find(h);
    return it == d.windows.end() ? nullptr : &it->second;
}

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

// ---- messages ----

struct DispatchFrame {
    Hwnd window;
    std::vector<DesktopSubclass> chain;
    std::size_t next;
};
// The calling thread's message-dispatch frames (messages run on the sending thread).
thread_local std::vector<DispatchFrame*> t_frames;

LResult default_proc(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam);

LResult call_next(DispatchFrame& frame, std::uint32_t message, WParam wparam, LParam lparam) {
    if (frame.next == 0) return default_proc(frame.window, message, wparam, lparam);
    --frame.next;
    const auto s = frame.chain[frame.next];
    return s.proc(frame.window, message, wparam, lparam, s.id, s.ref);
}

LResult dispatch(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam) {
    DispatchFrame frame{window, {}, 0};
    {
        std::lock_guard lock(desk().mutex);
        auto* w = find_locked(window);
        if (!w) return 0;
        frame.chain = w->chain;
        frame.next = frame.chain.size();
    }
    t_frames.push_back(&frame);
    struct Pop {
        ~Pop() { t_frames.pop_back(); }
    } pop;
    return call_next(frame, message, wparam, lparam);
}

// ---- z-order (lock held) ----

bool is_topmost_locked(Hwnd h) {
    auto* w = find_locked(h);
    return w && (w->ex_style & static_cast<std::int32_t>(kWsExTopmost));
}

std::size_t band_start_locked(bool topmost) {
    if (topmost) return 0;
    auto& z = desk().z;
    std::size_t i = 0;
    while (i < z.size() && is_topmost_locked(z[i])) ++i;
    return i;
}

std::size_t band_end_locked(bool topmost) {
    auto& z = desk().z;
    return topmost ? band_start_locked(false) : z.size();
}

void place_locked(Hwnd h, Hwnd after) {
    auto& d = desk();
    auto* w = find_locked(h);
    if (!w || w->parent) return;
    std::erase(d.z, h);
    if (after == kHwndTopmost) w->ex_style |= static_cast<std::int32_t>(kWsExTopmost);
    if (after == kHwndNoTopmost) w->ex_style &= ~static_cast<std::int32_t>(kWsExTopmost);
    const bool topmost = w->ex_style & static_cast<std::int32_t>(kWsExTopmost);
    const std::size_t lo = band_start_locked(topmost), hi = band_end_locked(topmost);
    std::size_t at = lo;
    if (after == kHwndBottom) {
        at = hi;
    } else if (after != kHwndTop && after != kHwndTopmost && after != kHwndNoTopmost) {
        auto it = std::find(d.z.begin(), d.z.end(), after);
        if (it != d.z.end()) at = std::clamp<std::size_t>(static_cast<std::size_t>(it - d.z.begin()) + 1, lo, hi);
    }
    d.z.insert(d.z.begin() + static_cast<std::ptrdiff_t>(at), h);
}

bool window_shown_locked(Hwnd h) {
    for (auto* w = find_locked(h); w; w = w->parent ? find_locked(w->parent) : nullptr)
        if (!w->visible) return false;
    return true;
}

// ---- activation ----

void fire_foreground_hooks(Hwnd window) {
    std::vector<DesktopHook> hooks;
    std::uint32_t process = 0, thread = 0;
    {
        std::lock_guard lock(desk().mutex);
        hooks = desk().hooks;
        if (auto* w = find_locked(window)) process = w->process, thread = w->thread;
        else process = stand_in::kForeignProcess; // the shell took the foreground
    }
    for (const auto& hook : hooks) {
        if (kEventSystemForeground < hook.event_min || kEventSystemForeground > hook.event_max) continue;
        if (hook.process != 0 && hook.process != process) continue;
        hook.proc(hook.handle, kEventSystemForeground, window, kObjIdWindow, 0, thread,
                  static_cast<std::uint32_t>(tick_count()));
    }
}

// Makes `window` the foreground; `raise` lifts it first the way Windows lifts an activated window.
void activate(Hwnd window, bool raise) {
    if (raise) {
        WindowPos pos{window, kHwndTop, 0, 0, 0, 0, kSwpNoMove | kSwpNoSize};
        dispatch(window, kWmWindowPosChanging, 0, reinterpret_cast<LParam>(&pos));
        std::lock_guard lock(desk().mutex);
        if (!(pos.flags & kSwpNoZOrder)) place_locked(window, pos.insert_after);
    }
    Hwnd old = 0, old_focus = 0;
    {
        std::lock_guard lock(desk().mutex);
        if (!find_locked(window)) return;
        old = desk().foreground;
    }
    if (old == window) return;
    // The window losing the activation hears it while it still has the focus.
    if (old) dispatch(old, kWmActivate, kWaInactive, static_cast<LParam>(window));
    {
        std::lock_guard lock(desk().mutex);
        if (!find_locked(window)) return;
        old_focus = desk().focus;
        desk().foreground = window;
        desk().focus = window;
    }
    dispatch(window, kWmActivate, kWaActive, static_cast<LParam>(old));
    dispatch(window, kWmSetFocus, old_focus, 0);
    fire_foreground_hooks(window);
}

// After the foreground window went away: the highest visible, not minimised window takes it.
void activate_next() {
    Hwnd next = 0;
    {
        std::lock_guard lock(desk().mutex);
        for (Hwnd h : desk().z) {
            auto* w = find_locked(h);
            if (w->visible && !w->iconic) {
                next = h;
                break;
            }
        }
        if (!next) {
            desk().foreground = 0;
            desk().focus = 0;
        }
    }
    // With no window left to activate, the shell takes the foreground and hooks over every process hear it.
    if (next)
        activate(next, false);
    else
        fire_foreground_hooks(0);
}

LResult default_proc(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam) {
    switch (message) {
    case kWmSysCommand:
        if ((wparam & 0xFFF0) == kScKeyMenu) t_menu_opened = true;
        return 0;
    case kWmDpiChanged:
        if (lparam) {
            const auto* r = reinterpret_cast<const Rect*>(lparam);
            set_window_pos(window, 0, r->left, r->top, r->width(), r->height(), kSwpNoZOrder | kSwpNoActivate);
        }
        return 0;
    default:
        return 0;
    }
}

void minimize(Hwnd window) {
    std::vector<Hwnd> owned;
    bool was_foreground = false;
    {
        std::lock_guard lock(desk().mutex);
        auto* w = find_locked(window);
        if (!w || w->iconic) return;
        w->iconic = true;
        w->restore_rect = w->rect;
        w->rect = Rect{-32000, -32000, -32000 + 160, -32000 + 28};
        for (auto& [h, other] : desk().windows)
            if (other.owner == window && other.visible) {
                other.visible = false;
                other.hidden_by_owner = true;
                owned.push_back(h);
            }
        auto fg = desk().foreground;
        was_foreground = fg == window || std::find(owned.begin(), owned.end(), fg) != owned.end();
    }
    dispatch(window, kWmSize, kSizeMinimized, 0);
    dispatch(window, kWmMove, 0, 0);
    if (was_foreground) activate_next();
}

void restore(Hwnd window) {
    Rect r;
    bool zoomed = false;
    {
        std::lock_guard lock(desk().mutex);
        auto* w = find_locked(window);
        if (!w || !w->iconic) return;
        w->iconic = false;
        w->visible = true;
        w->rect = w->restore_rect;
        r = w->rect;
        zoomed = w->zoomed;
        for (auto& [h, other] : desk().windows)
            if (other.owner == window && other.hidden_by_owner) other.visible = true, other.hidden_by_owner = false;
    }
    // A window minimised from maximised comes back maximised.
    dispatch(window, kWmSize, zoomed ? kSizeMaximized : kSizeRestored,
             static_cast<LParam>((r.height() << 16) | (r.width() & 0xFFFF)));
    dispatch(window, kWmMove, 0, 0);
}

// Fills the screen, keeping the rectangle to come back to; a minimised window is restored first.
void maximize(Hwnd window) {
    restore(window);
    Rect r{0, 0, kScreenWidth, kScreenHeight};
    {
        std::lock_guard lock(desk().mutex);
        auto* w = find_locked(window);
        if (!w || w->zoomed) return;
        w->zoomed = true;
        w->normal_rect = w->rect;
        w->rect = r;
    }
    dispatch(window, kWmSize, kSizeMaximized, static_cast<LParam>((r.height() << 16) | (r.width() & 0xFFFF)));
    dispatch(window, kWmMove, 0, 0);
}

// A maximised window (not minimised) goes back to its normal rectangle.
void unmaximize(Hwnd window) {
    Rect r;
    {
        std::lock_guard lock(desk().mutex);
        auto* w = find_locked(window);
        if (!w || !w->zoomed || w->iconic) return;
        w->zoomed = false;
        w->rect = w->normal_rect;
        r = w->rect;
    }
    dispatch(window, kWmSize, kSizeRestored, static_cast<LParam>((r.height() << 16) | (r.width() & 0xFFFF)));
    dispatch(window, kWmMove, 0, 0);
}

} // namespace

std::uint32_t get_last_error() { return t_last_error; }
void set_last_error(std::uint32_t code) { t_last_error = code; }

std::string describe_error(std::uint32_t code) {
    switch (code) {
    case 0: return "The operation completed successfully. (os error 0)";
    case kErrorAccessDenied: return "Access is denied. (os error 5)";
    case kErrorInvalidWindowHandle: return "Invalid window handle. (os error 1400)";
    case 1409: return "Hot key is already registered. (os error 1409)";
    case kErrorNotReady: return "The device is not ready. (os error 21)";
    case kErrorTimeout: return "This operation returned because the timeout period expired. (os error 1460)";
    default: return "Unknown error (os error " + std::to_string(code) + ")";
    }
}

std::uint32_t get_current_process_id() { return own_pid(); }

std::uint64_t tick_count() {
    std::lock_guard lock(desk().mutex);
    return desk().clock;
}

bool is_window(Hwnd window) {
    std::lock_guard lock(desk().mutex);
    return find_locked(window) != nullptr;
}

bool is_window_visible(Hwnd window) {
    std::lock_guard lock(desk().mutex);
    return find_locked(window) && window_shown_locked(window);
}

bool is_iconic(Hwnd window) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    return w && w->iconic;
}

bool is_zoomed(Hwnd window) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    return w && w->zoomed;
}

std::optional<WindowPlacement> get_window_placement(Hwnd window) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    if (!w) {
        t_last_error = kErrorInvalidWindowHandle;
        return std::nullopt;
    }
    WindowPlacement p;
    p.minimized = w->iconic;
    p.maximized = w->zoomed;
    p.normal = w->zoomed ? w->normal_rect : w->iconic ? w->restore_rect : w->rect;
    return p;
}

bool is_window_enabled(Hwnd window) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    return w && w->enabled;
}

bool is_child(Hwnd parent, Hwnd window) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    while (w && w->parent) {
        if (w->parent == parent) return true;
        w = find_locked(w->parent);
    }
    return false;
}

std::optional<Rect> get_window_rect(Hwnd window) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    if (!w) {
        t_last_error = kErrorInvalidWindowHandle;
        return std::nullopt;
    }
    return w->rect;
}

std::uint32_t get_window_thread_process_id(Hwnd window, std::uint32_t* process) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    if (process) *process = w ? w->process : 0;
    return w ? w->thread : 0;
}

std::optional<std::string> get_class_name(Hwnd window) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    if (!w) return std::nullopt;
    return w->class_name.substr(0, 255);
}

std::string get_window_text(Hwnd window) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    return w ? w->title : std::string{};
}

std::optional<std::string> process_image_name(std::uint32_t process) {
    if (process == own_pid()) {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return std::nullopt;
        return exe.string();
    }
    std::lock_guard lock(desk().mutex);
    auto it = desk().images.find(process);
    if (it == desk().images.end()) return std::nullopt;
    return it->second;
}

std::int32_t get_window_long(Hwnd window, int index) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    if (!w) {
        t_last_error = kErrorInvalidWindowHandle;
        return 0;
    }
    if (index == kGwlExStyle) return w->ex_style;
    if (index == kGwlStyle) {
        std::uint32_t style = static_cast<std::uint32_t>(w->style);
        if (w->visible) style |= kWsVisible;
        if (!w->enabled) style |= kWsDisabled;
        if (w->iconic) style |= kWsMinimize;
        if (w->parent) style |= kWsChild;
        return static_cast<std::int32_t>(style);
    }
    return 0;
}

std::int32_t set_window_long(Hwnd window, int index, std::int32_t value) {
    std::int32_t old = 0;
    {
        std::lock_guard lock(desk().mutex);
        auto* w = find_locked(window);
        if (!w) {
            t_last_error = kErrorInvalidWindowHandle;
            return 0;
        }
        old = index == kGwlExStyle ? w->ex_style : w->style;
    }
    StyleStruct change{static_cast<std::uint32_t>(old), static_cast<std::uint32_t>(value)};
    dispatch(window, kWmStyleChanging, static_cast<WParam>(static_cast<std::intptr_t>(index)),
             reinterpret_cast<LParam>(&change));
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    if (!w) return 0;
    if (index == kGwlExStyle)
        w->ex_style = static_cast<std::int32_t>(change.new_style);
    else if (index == kGwlStyle)
        w->style = static_cast<std::int32_t>(change.new_style & ~(kWsVisible | kWsDisabled | kWsMinimize | kWsChild));
    return old;
}

std::intptr_t get_window_long_ptr(Hwnd window, int index) {
    {
        std::lock_guard lock(desk().mutex);
        auto* w = find_locked(window);
        if (!w) {
            t_last_error = kErrorInvalidWindowHandle;
            return 0;
        }
        if (index == kGwlpHwndParent) return static_cast<std::intptr_t>(w->parent ? w->parent : w->owner);
        if (index == kGwlpUserData) return w->user_data;
    }
    return get_window_long(window, index);
}

std::intptr_t set_window_long_ptr(Hwnd window, int index, std::intptr_t value) {
    if (index == kGwlExStyle || index == kGwlStyle)
        return set_window_long(window, index, static_cast<std::int32_t>(value));
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    if (!w) {
        t_last_error = kErrorInvalidWindowHandle;
        return 0;
    }
    if (index == kGwlpHwndParent) {
        const auto owner = static_cast<Hwnd>(value);
        if (owner && (owner == window || !find_locked(owner))) {
            t_last_error = kErrorInvalidWindowHandle;
            return 0;
        }
        const auto old = w->owner;
        w->owner = owner;
        return static_cast<std::intptr_t>(old);
    }
    if (index == kGwlpUserData) return std::exchange(w->user_data, value);
    return 0;
}

Hwnd get_window(Hwnd window, unsigned relation) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    if (!w) {
        t_last_error = kErrorInvalidWindowHandle;
        return 0;
    }
    if (relation == kGwOwner) return w->owner;
    if (relation == kGwChild) return w->children.empty() ? 0 : w->children.front();
    if (relation == kGwHwndNext || relation == kGwHwndPrev) {
        const auto& list = w->parent ? find_locked(w->parent)->children : desk().z;
        auto it = std::find(list.begin(), list.end(), window);
        if (it == list.end()) return 0;
        if (relation == kGwHwndPrev) return it == list.begin() ? 0 : *(it - 1);
        return it + 1 == list.end() ? 0 : *(it + 1);
    }
    return 0;
}

bool set_window_pos(Hwnd window, Hwnd insert_after, std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy,
                    std::uint32_t flags) {
    {
        std::lock_guard lock(desk().mutex);
        if (desk().failing_set_window_pos > 0) {
            --desk().failing_set_window_pos;
            t_last_error = kErrorAccessDenied;
            return false;
        }
        if (!find_locked(window)) {
            t_last_error = kErrorInvalidWindowHandle;
            return false;
        }
        ++desk().set_window_pos_calls;
    }
    WindowPos pos{window, insert_after, x, y, cx, cy, flags};
    if (!(flags & kSwpNoSendChanging)) dispatch(window, kWmWindowPosChanging, 0, reinterpret_cast<LParam>(&pos));
    bool moved = false, sized = false, shown = false, hidden = false;
    Rect r;
    {
        std::lock_guard lock(desk().mutex);
        auto* w = find_locked(window);
        if (!w) return true;
        if (!(pos.flags & kSwpNoZOrder)) place_locked(window, pos.insert_after);
        if (!w->iconic) {
            Rect next = w->rect;
            if (!(pos.flags & kSwpNoMove)) next = Rect{pos.x, pos.y, pos.x + w->rect.width(), pos.y + w->rect.height()};
            if (!(pos.flags & kSwpNoSize)) next.right = next.left + pos.cx, next.bottom = next.top + pos.cy;
            moved = next.left != w->rect.left || next.top != w->rect.top;
            sized = next.width() != w->rect.width() || next.height() != w->rect.height();
            w->rect = next;
        }
        r = w->rect;
        if ((pos.flags & kSwpShowWindow) && !w->visible) w->visible = shown = true;
        if ((pos.flags & kSwpHideWindow) && w->visible) w->visible = false, hidden = true;
        hidden = hidden && desk().foreground == window;
    }
    if (sized) dispatch(window, kWmSize, kSizeRestored, static_cast<LParam>((r.height() << 16) | (r.width() & 0xFFFF)));
    if (moved) dispatch(window, kWmMove, 0, 0);
    if (hidden) activate_next();
    if (!(pos.flags & kSwpNoActivate) && (shown || !(pos.flags & kSwpHideWindow))) {
        bool top_level = false;
        {
            std::lock_guard lock(desk().mutex);
            auto* w = find_locked(window);
            top_level = w && !w->parent && w->visible;
        }
        if (top_level) activate(window, false);
    }
    return true;
}

DeferHandle begin_defer_window_pos(int) {
    std::lock_guard lock(desk().mutex);
    auto h = desk().next_batch++;
    desk().batches[h];
    return h;
}

DeferHandle defer_window_pos(DeferHandle batch, Hwnd window, Hwnd insert_after, std::int32_t x, std::int32_t y,
                             std::int32_t cx, std::int32_t cy, std::uint32_t flags) {
    std::lock_guard lock(desk().mutex);
    auto it = desk().batches.find(batch);
    if (it == desk().batches.end()) return 0;
    if (!find_locked(window)) {
        desk().batches.erase(it);
        t_last_error = kErrorInvalidWindowHandle;
        return 0;
    }
    it->second.push_back({window, insert_after, x, y, cx, cy, flags});
    return batch;
}

bool end_defer_window_pos(DeferHandle batch) {
    std::vector<DeferEntry> entries;
    {
        std::lock_guard lock(desk().mutex);
        auto it = desk().batches.find(batch);
        if (it == desk().batches.end()) return false;
        entries = std::move(it->second);
        desk().batches.erase(it);
    }
    bool ok = true;
    for (const auto& e : entries) ok = set_window_pos(e.window, e.insert_after, e.x, e.y, e.cx, e.cy, e.flags) && ok;
    return ok;
}

bool show_window(Hwnd window, int command) {
    bool was_visible = false, was_foreground = false;
    {
        std::lock_guard lock(desk().mutex);
        auto* w = find_locked(window);
        if (!w) {
            t_last_error = kErrorInvalidWindowHandle;
            return false;
        }
        was_visible = w->visible;
        if (command == kSwHide) {
            w->visible = false;
            was_foreground = desk().foreground == window;
        } else if (command != kSwMinimize && command != kSwShowMinimized) {
            w->visible = true;
        }
    }
    switch (command) {
    case kSwHide:
        if (was_foreground) activate_next();
        break;
    case kSwMinimize:
    case kSwShowMinimized:
        minimize(window);
        break;
    case kSwShowNoActivate:
        restore(window);
        break;
    case kSwMaximize:
        maximize(window);
        activate(window, true);
        break;
    case kSwRestore:
    case kSwShowNormal:
        if (is_iconic(window)) restore(window);
        else unmaximize(window);
        activate(window, true);
        break;
    default:
        restore(window);
        activate(window, true);
        break;
    }
    return was_visible;
}

bool enable_window(Hwnd window, bool enable) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    if (!w) return false;
    const bool was_disabled = !w->enabled;
    w->enabled = enable;
    return was_disabled;
}

bool register_class(std::string_view name) {
    std::lock_guard lock(desk().mutex);
    if (!desk().classes.insert(std::string(name)).second) {
        t_last_error = kErrorClassAlreadyExists;
        return false;
    }
    return true;
}

Hwnd create_window_ex(std::uint32_t ex_style, std::string_view class_name, std::string_view title, std::uint32_t style,
                      Rect rect, Hwnd owner) {
    {
        std::lock_guard lock(desk().mutex);
        if (!desk().classes.contains(class_name)) {
            t_last_error = kErrorClassDoesNotExist;
            return 0;
        }
        if (desk().failing_creations > 0) {
            --desk().failing_creations;
            t_last_error = kErrorAccessDenied;
            return 0;
        }
        if (owner && !find_locked(owner)) {
            t_last_error = kErrorInvalidWindowHandle;
            return 0;
        }
    }
    stand_in::NewWindow shape;
    shape.class_name = std::string(class_name);
    shape.title = std::string(title);
    shape.rect = rect;
    shape.visible = style & kWsVisible;
    shape.owner = owner;
    shape.ex_style = static_cast<std::int32_t>(ex_style);
    return stand_in::create_window(shape);
}

bool destroy_window(Hwnd window) {
    if (!is_window(window)) {
        t_last_error = kErrorInvalidWindowHandle;
        return false;
    }
    stand_in::destroy_window(window);
    return true;
}

bool set_window_painter(Hwnd window, WindowPainter painter) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    if (!w) {
        t_last_error = kErrorInvalidWindowHandle;
        return false;
    }
    w->painter = std::move(painter);
    return true;
}

WindowPainter window_painter(Hwnd window) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    return w ? w->painter : WindowPainter();
}

bool set_window_subclass(Hwnd window, SubclassProc proc, std::uintptr_t id, std::uintptr_t ref) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    if (!w || !proc) return false;
    for (auto& s : w->chain)
        if (s.proc == proc && s.id == id) {
            s.ref = ref;
            return true;
        }
    w->chain.push_back({proc, id, ref});
    return true;
}

bool remove_window_subclass(Hwnd window, SubclassProc proc, std::uintptr_t id) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    if (!w) return false;
    return std::erase_if(w->chain, [&](const DesktopSubclass& s) { return s.proc == proc && s.id == id; }) > 0;
}

LResult def_subclass_proc(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam) {
    for (auto it = t_frames.rbegin(); it != t_frames.rend(); ++it)
        if ((*it)->window == window) return call_next(**it, message, wparam, lparam);
    return default_proc(window, message, wparam, lparam);
}

LResult send_message(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam) {
    return dispatch(window, message, wparam, lparam);
}

std::uintptr_t set_timer(Hwnd window, std::uintptr_t id, std::uint32_t milliseconds) {
    std::lock_guard lock(desk().mutex);
    auto& d = desk();
    if (!find_locked(window)) {
        t_last_error = kErrorInvalidWindowHandle;
        return 0;
    }
    const auto interval = std::max<std::uint32_t>(milliseconds, 10);
    std::erase_if(d.timers, [&](const DesktopTimer& t) { return t.window == window && t.id == id; });
    d.timers.push_back({window, id, interval, d.clock + interval, ++d.timer_order});
    return id;
}

bool kill_timer(Hwnd window, std::uintptr_t id) {
    std::lock_guard lock(desk().mutex);
    return std::erase_if(desk().timers, [&](const DesktopTimer& t) { return t.window == window && t.id == id; }) > 0;
}

Hwnd get_foreground_window() {
    std::lock_guard lock(desk().mutex);
    return desk().foreground;
}

bool set_foreground_window(Hwnd window) {
    {
        std::lock_guard lock(desk().mutex);
        auto* w = find_locked(window);
        if (!w || w->parent) {
            t_last_error = kErrorInvalidWindowHandle;
            return false;
        }
        if (desk().refuse) return false;
    }
    activate(window, true);
    return true;
}

Hwnd get_focus() {
    std::lock_guard lock(desk().mutex);
    return desk().focus;
}

Hwnd set_focus(Hwnd window) {
    Hwnd old = 0;
    {
        std::lock_guard lock(desk().mutex);
        auto* w = find_locked(window);
        if (!w || !w->enabled) {
            t_last_error = w ? kErrorAccessDenied : kErrorInvalidWindowHandle;
            return 0;
        }
        old = desk().focus;
        desk().focus = window;
    }
    if (old != window) dispatch(window, kWmSetFocus, old, 0);
    t_last_error = 0;
    return old;
}

HookHandle set_win_event_hook(std::uint32_t event_min, std::uint32_t event_max, WinEventProc proc,
                              std::uint32_t process, std::uint32_t, std::uint32_t) {
    if (!proc) return 0;
    std::lock_guard lock(desk().mutex);
    auto h = desk().next_hook++;
    desk().hooks.push_back({h, event_min, event_max, std::move(proc), process});
    return h;
}

bool unhook_win_event(HookHandle hook) {
    std::lock_guard lock(desk().mutex);
    return std::erase_if(desk().hooks, [&](const DesktopHook& h) { return h.handle == hook; }) > 0;
}

std::uint32_t get_dpi_for_window(Hwnd window) {
    std::lock_guard lock(desk().mutex);
    return find_locked(window) ? desk().dpi : 0;
}

std::int32_t dwm_set_window_attribute(Hwnd window, std::uint32_t attribute, std::int32_t value) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    if (!w) return static_cast<std::int32_t>(0x80070578u); // E_HANDLE-style: invalid window handle
    w->dwm[attribute] = value;
    return 0;
}

bool bit_blt_from_screen(std::uint32_t* dest, std::int32_t width, std::int32_t height, std::int32_t left,
                         std::int32_t top) {
    std::lock_guard lock(desk().mutex);
    auto& d = desk();
    if (d.failing_screen_reads > 0) {
        --d.failing_screen_reads;
        t_last_error = kErrorAccessDenied;
        return false;
    }
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const auto sx = left + x, sy = top + y;
            const bool inside = sx >= 0 && sy >= 0 && sx < kScreenWidth && sy < kScreenHeight;
            dest[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                inside && !d.screen.empty() ? d.screen[static_cast<std::size_t>(sy) * kScreenWidth + static_cast<std::size_t>(sx)]
                                            : 0;
        }
    return true;
}

bool update_layered_window(Hwnd window, std::int32_t size, const std::uint32_t* pixels) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    if (!w || !(w->ex_style & static_cast<std::int32_t>(kWsExLayered)) || size < 1) {
        t_last_error = w ? 87u : kErrorInvalidWindowHandle; // ERROR_INVALID_PARAMETER
        return false;
    }
    auto& upload = desk().uploads[window];
    upload.size = size;
    upload.pixels.assign(pixels, pixels + static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
    ++desk().upload_count;
    return true;
}

bool set_layered_window_attributes(Hwnd window, std::uint32_t colour_key, std::uint8_t alpha, std::uint32_t flags) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    if (!w || !(w->ex_style & static_cast<std::int32_t>(kWsExLayered))) {
        t_last_error = w ? 87u : kErrorInvalidWindowHandle; // ERROR_INVALID_PARAMETER
        return false;
    }
    desk().layered_attributes[window] = {colour_key, alpha, flags};
    return true;
}

bool update_window(Hwnd window) {
    if (is_window(window)) return true;
    t_last_error = kErrorInvalidWindowHandle;
    return false;
}

bool register_hot_key(Hwnd window, int id, std::uint32_t modifiers, std::uint32_t key) {
    std::lock_guard lock(desk().mutex);
    for (const auto& k : desk().hot_keys)
        if (k.modifiers == modifiers && k.key == key) {
            t_last_error = 1409;
            return false;
        }
    desk().hot_keys.push_back({window, id, modifiers, key});
    return true;
}

bool unregister_hot_key(Hwnd window, int id) {
    std::lock_guard lock(desk().mutex);
    return std::erase_if(desk().hot_keys, [&](const stand_in::HotKey& k) { return k.window == window && k.id == id; }) > 0;
}

namespace stand_in {

Hwnd create_window(const NewWindow& shape) {
    std::lock_guard lock(desk().mutex);
    auto& d = desk();
    const Hwnd h = d.next_handle;
    d.next_handle += 0x10;
    DesktopWindow w;
    w.process = shape.process ? shape.process : own_pid();
    w.thread = shape.thread;
    w.class_name = shape.class_name;
    w.title = shape.title;
    w.rect = shape.rect;
    w.visible = shape.visible;
    w.owner = shape.owner;
    w.parent = shape.parent;
    w.ex_style = shape.ex_style;
    if (shape.no_activate) w.ex_style |= static_cast<std::int32_t>(kWsExNoActivate);
    d.windows.emplace(h, std::move(w));
    if (shape.parent) {
        if (auto* p = find_locked(shape.parent)) p->children.push_back(h);
    } else {
        place_locked(h, kHwndTop);
    }
    return h;
}

void destroy_window(Hwnd window) {
    std::vector<Hwnd> children;
    {
        std::lock_guard lock(desk().mutex);
        auto* w = find_locked(window);
        if (!w) return;
        children = w->children;
    }
    for (Hwnd child : children) destroy_window(child);
    dispatch(window, kWmNcDestroy, 0, 0);
    bool was_foreground = false;
    {
        std::lock_guard lock(desk().mutex);
        auto& d = desk();
        auto* w = find_locked(window);
        if (!w) return;
        if (w->parent)
            if (auto* p = find_locked(w->parent)) std::erase(p->children, window);
        d.windows.erase(window);
        d.uploads.erase(window);
        std::erase(d.z, window);
        std::erase_if(d.timers, [&](const DesktopTimer& t) { return t.window == window; });
        std::erase_if(d.hot_keys, [&](const HotKey& k) { return k.window == window; });
        for (auto& [h, other] : d.windows)
            if (other.owner == window) other.owner = 0;
        was_foreground = d.foreground == window;
        if (d.focus == window) d.focus = 0;
    }
    if (was_foreground) activate_next();
}

void reset() {
    std::lock_guard lock(desk().mutex);
    auto& d = desk();
    d.windows.clear();
    d.z.clear();
    d.foreground = d.focus = 0;
    d.timers.clear();
    d.hooks.clear();
    d.refuse = false;
    d.failing_set_window_pos = 0;
    d.set_window_pos_calls = 0;
    d.dpi = 96;
    d.hot_keys.clear();
    d.batches.clear();
    d.images.clear();
    d.classes.clear();
    d.failing_creations = 0;
    std::vector<std::uint32_t>().swap(d.screen);
    d.failing_screen_reads = 0;
    d.uploads.clear();
    d.upload_count = 0;
    d.layered_attributes.clear();
}

void fill_screen(Rect area, std::uint32_t color) {
    std::lock_guard lock(desk().mutex);
    if (desk().screen.empty()) desk().screen.assign(std::size_t{kScreenWidth} * kScreenHeight, 0);
    for (auto y = std::max(area.top, 0); y < std::min(area.bottom, kScreenHeight); ++y)
        for (auto x = std::max(area.left, 0); x < std::min(area.right, kScreenWidth); ++x)
            desk().screen[static_cast<std::size_t>(y) * kScreenWidth + static_cast<std::size_t>(x)] = color;
}

void fail_screen_reads(int count) {
    std::lock_guard lock(desk().mutex);
    desk().failing_screen_reads = count;
}

std::optional<LayeredUpload> layered_upload(Hwnd window) {
    std::lock_guard lock(desk().mutex);
    auto it = desk().uploads.find(window);
    if (it == desk().uploads.end()) return std::nullopt;
    return it->second;
}

std::optional<LayeredAttributes> layered_attributes(Hwnd window) {
    std::lock_guard lock(desk().mutex);
    auto it = desk().layered_attributes.find(window);
    if (it == desk().layered_attributes.end()) return std::nullopt;
    return it->second;
}

std::uint64_t layered_uploads() {
    std::lock_guard lock(desk().mutex);
    return desk().upload_count;
}

void fail_window_creation(int count) {
    std::lock_guard lock(desk().mutex);
    desk().failing_creations = count;
}

std::vector<Hwnd> z_order() {
    std::lock_guard lock(desk().mutex);
    return desk().z;
}

std::vector<Hwnd> visible_z_order() {
    std::lock_guard lock(desk().mutex);
    std::vector<Hwnd> out;
    for (Hwnd h : desk().z)
        if (find_locked(h)->visible) out.push_back(h);
    return out;
}

void advance(std::uint64_t milliseconds) {
    std::uint64_t target = 0;
    {
        std::lock_guard lock(desk().mutex);
        target = desk().clock + milliseconds;
    }
    for (;;) {
        DesktopTimer fire{};
        {
            std::lock_guard lock(desk().mutex);
            auto& d = desk();
            auto best = d.timers.end();
            for (auto it = d.timers.begin(); it != d.timers.end(); ++it)
                if (it->due <= target &&
                    (best == d.timers.end() || it->due < best->due || (it->due == best->due && it->order < best->order)))
                    best = it;
            if (best == d.timers.end()) {
                d.clock = target;
                return;
            }
            d.clock = best->due;
            best->due += best->interval;
            fire = *best;
        }
        dispatch(fire.window, kWmTimer, fire.id, 0);
    }
}

std::vector<TimerInfo> timers() {
    std::lock_guard lock(desk().mutex);
    std::vector<TimerInfo> out;
    for (const auto& t : desk().timers) out.push_back({t.window, t.id, t.interval, t.due});
    return out;
}

void refuse_activation(bool refuse) {
    std::lock_guard lock(desk().mutex);
    desk().refuse = refuse;
}

void click(Hwnd window) {
    if (!is_window(window)) return;
    activate(window, true);
}

void user_minimize(Hwnd window) { show_window(window, kSwMinimize); }
void user_restore(Hwnd window) { show_window(window, kSwRestore); }

void user_drag(Hwnd window, std::int32_t x, std::int32_t y) {
    send_message(window, kWmEnterSizeMove, 0, 0);
    set_window_pos(window, 0, x, y, 0, 0, kSwpNoSize | kSwpNoZOrder | kSwpNoActivate);
    send_message(window, kWmExitSizeMove, 0, 0);
}

bool press_alt(Hwnd window) {
    t_menu_opened = false;
    send_message(window, kWmSysCommand, kScKeyMenu, 0);
    return std::exchange(t_menu_opened, false);
}

void set_monitor_dpi(std::uint32_t dpi) {
    std::vector<std::pair<Hwnd, Rect>> moves;
    std::uint32_t old = 0;
    {
        std::lock_guard lock(desk().mutex);
        old = std::exchange(desk().dpi, dpi);
        if (old == dpi) return;
        for (Hwnd h : desk().z) {
            auto r = find_locked(h)->rect;
            const auto scale = [&](std::int32_t v) { return static_cast<std::int32_t>(std::int64_t{v} * dpi / old); };
            moves.push_back({h, Rect{r.left, r.top, r.left + scale(r.width()), r.top + scale(r.height())}});
        }
    }
    for (auto& [h, r] : moves) dispatch(h, kWmDpiChanged, (WParam{dpi} << 16) | dpi, reinterpret_cast<LParam>(&r));
}

std::optional<std::int32_t> dwm_attribute(Hwnd window, std::uint32_t attribute) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    if (!w) return std::nullopt;
    auto it = w->dwm.find(attribute);
    if (it == w->dwm.end()) return std::nullopt;
    return it->second;
}

void fail_set_window_pos(int count) {
    std::lock_guard lock(desk().mutex);
    desk().failing_set_window_pos = count;
}

std::uint64_t set_window_pos_calls() {
    std::lock_guard lock(desk().mutex);
    return desk().set_window_pos_calls;
}

std::vector<HotKey> hot_keys() {
    std::lock_guard lock(desk().mutex);
    return desk().hot_keys;
}

namespace {
bool send_hot_key(std::uint32_t modifiers, std::uint32_t key, bool released) {
    std::optional<HotKey> hit;
    {
        std::lock_guard lock(desk().mutex);
        for (const auto& k : desk().hot_keys)
            if (k.modifiers == modifiers && k.key == key) hit = k;
    }
    if (!hit) return false;
    LParam lparam = static_cast<LParam>((key << 16) | modifiers);
    if (released) lparam |= kHotKeyReleased;
    dispatch(hit->window, kWmHotKey, static_cast<WParam>(hit->id), lparam);
    return true;
}
} // namespace

bool press_hot_key(std::uint32_t modifiers, std::uint32_t key) { return send_hot_key(modifiers, key, false); }
bool release_hot_key(std::uint32_t modifiers, std::uint32_t key) { return send_hot_key(modifiers, key, true); }

void set_process_image(std::uint32_t process, std::string path) {
    std::lock_guard lock(desk().mutex);
    desk().images[process] = std::move(path);
}

} // namespace stand_in

MonitorInfo monitor_from_point(std::int32_t, std::int32_t) {
    std::lock_guard lock(desk().mutex);
    return MonitorInfo{Rect{0, 0, kScreenWidth, kScreenHeight}, desk().dpi};
}

} // namespace merivane::platform::win
