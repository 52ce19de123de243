/*
 * Drives the model desktop from outside: it creates and destroys windows, moves the clock and
 * plays the user's input. Changes to the shared state happen under the desktop's mutex, and the
 * messages they cause are sent after it is released, so handlers can call back in. Timers fire
 * during advance() alone, on the thread that calls it. The failure counters set here are kept in
 * the Desktop for other calls to use up, and reset() clears them along with the windows.
 */
#include "platform/win/desktop_model_linux.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The stand-in's own controls of the model desktop: making and unmaking windows (of this program
// or another), the reset, the clock, the user's clicks, drags and keys, and the failures to plant.
namespace merivane::platform::win::stand_in {

using namespace desktop_model;

Hwnd create_window(const NewWindow& shape) {
    std::lock_guard lock(desk().mutex);
    auto& d = desk();
    const Hwnd h = d.next_handle;
    // Handles go up by 0x10: 0x10010, then 0x10020.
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
    // Stored before it is placed, because place_locked() looks the window up and would do nothing
    // otherwise. Creating a window neither activates it nor sends it a message.
    d.windows.emplace(h, std::move(w));
    if (shape.parent) {
        if (auto* p = find_locked(shape.parent)) p->children.push_back(h);
    } else {
        place_locked(h, kHwndTop);
    }
    return h;
}

// Children go first, then the window hears kWmNcDestroy while it still exists, and then its state
// is removed.
void destroy_window(Hwnd window) {
    std::vector<Hwnd> children;
    {
        std::lock_guard lock(desk().mutex);
        auto* w = find_locked(window);
        if (!w) return;
        // A copy, because each child takes itself out of the parent's list as it is destroyed.
        children = w->children;
    }
    for (Hwnd child : children) destroy_window(child);
    dispatch(window, kWmNcDestroy, 0, 0);
    bool was_foreground = false;
    {
        std::lock_guard lock(desk().mutex);
        auto& d = desk();
        // Looked up again, since a handler of kWmNcDestroy may already have finished the job.
        auto* w = find_locked(window);
        if (!w) return;
        if (w->parent)
            if (auto* p = find_locked(w->parent)) std::erase(p->children, window);
        d.windows.erase(window);
        d.uploads.erase(window);
        std::erase(d.z, window);
        std::erase_if(d.timers, [&](const DesktopTimer& t) { return t.window == window; });
        std::erase_if(d.hot_keys, [&](const HotKey& k) { return k.window == window; });
        // Owned windows stay and lose their owner, so none keeps a handle to a window that is
        // gone.
        for (auto& [h, other] : d.windows)
            if (other.owner == window) other.owner = 0;
        was_foreground = d.foreground == window;
        if (d.focus == window) d.focus = 0;
    }
    // Called after the lock is released, as it sends messages and runs hooks. `foreground` still
    // holds the old handle until activate_next() deals with it.
    if (was_foreground) activate_next();
}

// Drops everything silently: no messages are sent and no hooks run. The clock and the handle
// counters are not set back, so time does not jump backwards and new windows do not reuse earlier
// handles.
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
    // Swapping with an empty vector is meant to give the memory back, where clear() would keep the
    // capacity. An empty vector also marks the screen as unpainted.
    std::vector<std::uint32_t>().swap(d.screen);
    d.failing_screen_reads = 0;
    d.uploads.clear();
    d.upload_count = 0;
    d.layered_attributes.clear();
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

// Fires due timers one at a time in order of due time, then lands on the target. From clock 0,
// timers of 10 and 25 advanced by 30 fire at 10, 20, 25 and 30.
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
            // The search starts afresh on each turn because a handler may set or kill timers; one
            // that it sets can still fire in this same run. Equal due times are settled by the
            // lower order number.
            auto best = d.timers.end();
            for (auto it = d.timers.begin(); it != d.timers.end(); ++it)
                if (it->due <= target &&
                    (best == d.timers.end() || it->due < best->due || (it->due == best->due && it->order < best->order)))
                    best = it;
            if (best == d.timers.end()) {
                d.clock = target;
                return;
            }
            // The clock shows the timer's own due time while its handler runs. The next due time
            // is set before the dispatch, when `best` is still valid, and the copy in `fire`
            // outlives the lock.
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

// Goes straight to activate(), so refuse_activation() does not hold back a user's click as it does
// set_foreground_window().
void click(Hwnd window) {
    if (!is_window(window)) return;
    activate(window, true);
}

void user_minimize(Hwnd window) { show_window(window, kSwMinimize); }
void user_restore(Hwnd window) { show_window(window, kSwRestore); }

// The move arrives as one jump between the enter and exit messages; the zero width and height are
// ignored because of kSwpNoSize.
void user_drag(Hwnd window, std::int32_t x, std::int32_t y) {
    send_message(window, kWmEnterSizeMove, 0, 0);
    set_window_pos(window, 0, x, y, 0, 0, kSwpNoSize | kSwpNoZOrder | kSwpNoActivate);
    send_message(window, kWmExitSizeMove, 0, 0);
}

bool press_alt(Hwnd window) {
    // Cleared first, because a system command sent earlier on this thread could have left it set.
    t_menu_opened = false;
    send_message(window, kWmSysCommand, kScKeyMenu, 0);
    return std::exchange(t_menu_opened, false);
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
        // Modifiers must match exactly. register_hot_key() refuses duplicates, so there is at most
        // one hit, which is copied for use after the lock.
        for (const auto& k : desk().hot_keys)
            if (k.modifiers == modifiers && k.key == key) hit = k;
    }
    if (!hit) return false;
    // The key goes in the high word and the modifiers in the low one: key 0x41 with modifiers 3
    // gives 0x410003. A release sends the same message with one more flag.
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

} // namespace merivane::platform::win::stand_in
