/*
 * Keeps an in-memory desktop behind one mutex and answers the window calls a Windows program makes
 * against it. A message goes through dispatch(), which copies the window's subclass chain, runs it
 * on the calling thread and ends in default_proc() if the handlers pass it on. activate() builds
 * on that: it reorders the z list, moves the foreground and the focus, tells both windows and then
 * the hooks. The mutex is not recursive, so functions ending in _locked expect it held, while
 * dispatch() and activate() take it themselves and must be entered without it.
 */
#include "platform/win/desktop_model_linux.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

// The model desktop's core: its state, the messages, the z-order, the activation, the focus, the
// timers, the hooks, the hot keys and the last error.
namespace merivane::platform::win::desktop_model {

// Process-wide on purpose: the model stands for the system's one desktop, which every program and
// every application of this process shares (its z-order, foreground and system-wide hot keys).
Desktop& desk() {
    // Built on first use, so code running during static initialisation can already call desk().
    static Desktop d;
    return d;
}

// Per thread, as the system keeps them: the thread's last error, and whether the window menu
// opened on this thread's last Alt press.
thread_local std::uint32_t t_last_error = 0;
// default_proc() sets this and press_alt() clears and reads it; a thread-local is enough because
// dispatch() runs the handlers on the sender's thread.
thread_local bool t_menu_opened = false;

// The pointer leads into the map: inserting other windows leaves it valid, erasing this one does
// not. Drop it when the lock is released and look the handle up again afterwards.
DesktopWindow* find_locked(Hwnd h) {
    auto& d = desk();
    auto it = d.windows.find(h);
    return it == d.windows.end() ? nullptr : &it->second;
}

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

// ---- messages ----

namespace {

// One message on its way through one window. `next` counts the handlers still to run, so it starts
// at the chain's size and falls to 0.
struct DispatchFrame {
    Hwnd window;
    std::vector<DesktopSubclass> chain;
    std::size_t next;
};
// The calling thread's message-dispatch frames (messages run on the sending thread).
thread_local std::vector<DispatchFrame*> t_frames;

// Walks the chain from its end. With three handlers `next` starts at 3, so entries 2, 1 and 0 run
// in turn, each when the one before passes the message on; at 0 the message falls to
// default_proc().
LResult call_next(DispatchFrame& frame, std::uint32_t message, WParam wparam, LParam lparam) {
    if (frame.next == 0) return default_proc(frame.window, message, wparam, lparam);
    --frame.next;
    const auto s = frame.chain[frame.next];
    return s.proc(frame.window, message, wparam, lparam, s.id, s.ref);
}

} // namespace

// The lock covers just the copying of the chain, so handlers may call back into the desktop.
// Because the frame owns its copy, subclasses added or removed by a handler take effect from the
// next message on.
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
    // Popping in a destructor keeps t_frames right even when a handler throws; otherwise it would
    // hold a pointer to a frame that has left the stack.
    struct Pop {
        ~Pop() { t_frames.pop_back(); }
    } pop;
    return call_next(frame, message, wparam, lparam);
}

// ---- z-order (lock held) ----

namespace {

bool is_topmost_locked(Hwnd h) {
    auto* w = find_locked(h);
    return w && (w->ex_style & static_cast<std::int32_t>(kWsExTopmost));
}

// The first index a window of this band may take. For ordinary windows that is the length of the
// topmost prefix, which is why topmost windows must stay together at the front of z.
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

} // namespace

// Child windows are left alone here, since z holds top-level windows. The band is chosen after the
// topmost bit has been updated, so kHwndTopmost and kHwndNoTopmost move the window to the front of
// its new band.
void place_locked(Hwnd h, Hwnd after) {
    auto& d = desk();
    auto* w = find_locked(h);
    if (!w || w->parent) return;
    // Taken out before any index is computed, so the band limits and the position of `after` do
    // not count the window itself.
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
        // The clamp keeps a window inside its own band. With z = {T1, T2, A, B}, T1 and T2
        // topmost, an ordinary window gets the range 2 to 4: after A gives 3, while after T1 gives
        // 1, raised to 2. An `after` that is not in z leaves the window at the front of its band.
        if (it != d.z.end()) at = std::clamp<std::size_t>(static_cast<std::size_t>(it - d.z.begin()) + 1, lo, hi);
    }
    d.z.insert(d.z.begin() + static_cast<std::ptrdiff_t>(at), h);
}

// One hidden ancestor is enough to hide a child. Being minimised is not looked at here.
bool window_shown_locked(Hwnd h) {
    for (auto* w = find_locked(h); w; w = w->parent ? find_locked(w->parent) : nullptr)
        if (!w->visible) return false;
    return true;
}

// ---- activation ----

namespace {

// Must run without the lock, because it takes it and tick_count() takes it again for each call.
// The hooks are copied so that a callback can add or remove hooks without disturbing the loop.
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
        // A hook registered with process 0 hears about windows of all processes; another value has
        // to match the new foreground window's process.
        if (hook.process != 0 && hook.process != process) continue;
        hook.proc(hook.handle, kEventSystemForeground, window, kObjIdWindow, 0, thread,
                  static_cast<std::uint32_t>(tick_count()));
    }
}

} // namespace

// Makes `window` the foreground; `raise` lifts it first the way Windows lifts an activated window.
void activate(Hwnd window, bool raise) {
    if (raise) {
        // The handlers get a pointer to this local and may edit it: setting kSwpNoZOrder cancels
        // the raise, and changing insert_after sends the window elsewhere. That is why both fields
        // are read back after the dispatch.
        WindowPos pos{window, kHwndTop, 0, 0, 0, 0, kSwpNoMove | kSwpNoSize};
        dispatch(window, kWmWindowPosChanging, 0, reinterpret_cast<LParam>(&pos));
        std::lock_guard lock(desk().mutex);
        if (!(pos.flags & kSwpNoZOrder)) place_locked(window, pos.insert_after);
    }
    Hwnd old = 0, old_focus = 0;
    {
        std::lock_guard lock(desk().mutex);
        // The handlers above ran unlocked and may have destroyed the window, so it is looked up
        // again; the same holds after the deactivation message below.
        if (!find_locked(window)) return;
        old = desk().foreground;
    }
    // A window that is already in front may still have been raised, but gets no activation
    // messages and fires no hooks.
    if (old == window) return;
    // The window losing the activation hears it while it still has the focus.
    if (old) dispatch(old, kWmActivate, kWaInactive, static_cast<LParam>(window));
    {
        std::lock_guard lock(desk().mutex);
        if (!find_locked(window)) return;
        // Read after the deactivation message, because its handler may have moved the focus. Both
        // fields change under one lock and before kWmActivate is sent, so the new window's handler
        // already finds itself as foreground and focus.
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
            // Used without a null check: handles in z must also be in `windows`, which
            // destroy_window() keeps true by erasing both under one lock.
            auto* w = find_locked(h);
            if (w->visible && !w->iconic) {
                next = h;
                break;
            }
        }
        // The old foreground is cleared here just when nothing can replace it. Otherwise
        // activate() replaces it, and its message to a window already destroyed simply returns 0
        // from dispatch().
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
        // The low four bits of a system command are reserved for the system and must be masked off
        // before comparing: 0xF103 is compared as 0xF100. The flag stays false if a subclass
        // handler keeps the message to itself.
        if ((wparam & 0xFFF0) == kScKeyMenu) t_menu_opened = true;
        return 0;
    case kWmDpiChanged:
        if (lparam) {
            const auto* r = reinterpret_cast<const Rect*>(lparam);
            // The rectangle suggested by the sender is applied here, so a handler that does not
            // pass kWmDpiChanged on keeps the window's old size and place.
            set_window_pos(window, 0, r->left, r->top, r->width(), r->height(), kSwpNoZOrder | kSwpNoActivate);
        }
        return 0;
    default:
        return 0;
    }
}

} // namespace merivane::platform::win::desktop_model

namespace merivane::platform::win {

using namespace desktop_model;

std::uint32_t get_last_error() { return t_last_error; }
void set_last_error(std::uint32_t code) { t_last_error = code; }

// Codes without a text of their own still show their number: 87 gives "Unknown error (os error
// 87)".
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

// This is the model's clock, which starts at 1,000,000 and is moved by advance(), not by real
// time. It takes the lock, so calling it with the lock held would deadlock.
std::uint64_t tick_count() {
    std::lock_guard lock(desk().mutex);
    return desk().clock;
}

bool set_window_subclass(Hwnd window, SubclassProc proc, std::uintptr_t id, std::uintptr_t ref) {
    std::lock_guard lock(desk().mutex);
    auto* w = find_locked(window);
    if (!w || !proc) return false;
    // Procedure and id together identify a subclass. Installing the same pair again replaces `ref`
    // and keeps its place in the chain.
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
    // Intervals below 10 ms are raised to 10, as Windows does. At clock 1,000,000 a request for 5
    // ms is first due at 1,000,010. The lower bound also keeps advance() from firing a timer
    // forever at one instant.
    const auto interval = std::max<std::uint32_t>(milliseconds, 10);
    // Setting an existing timer again restarts it with a new order number, so it comes after older
    // timers that fall due at the same time.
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
        // A refusal leaves the last error as it was, unlike the bad handle above. The lock ends
        // with this block because activate() takes it.
        if (desk().refuse) return false;
    }
    activate(window, true);
    return true;
}

Hwnd get_focus() {
    std::lock_guard lock(desk().mutex);
    return desk().focus;
}

// 0 can mean failure or that nothing had the focus before; the last error tells them apart.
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
    // Cleared after the message, since its handler runs on this thread and may have set an error
    // of its own.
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

bool register_hot_key(Hwnd window, int id, std::uint32_t modifiers, std::uint32_t key) {
    std::lock_guard lock(desk().mutex);
    // A key combination has one holder on the whole desktop, so a second claim fails even from the
    // same window or under another id.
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
} // namespace merivane::platform::win
