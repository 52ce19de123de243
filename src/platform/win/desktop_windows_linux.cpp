/*
 * Answers window calls from one shared in-memory desktop, desk(), whose mutex guards the window
 * records, the z-order, the classes and the deferred batches. A call that changes a window looks
 * it up and edits it under the lock, then releases the lock before dispatching messages, so a
 * handler may call back in. A handler may also destroy the window, so code that needs it after a
 * dispatch looks it up again instead of keeping the pointer. show_window picks between the
 * minimise, restore and maximise helpers, while deferred batches are replayed through
 * set_window_pos. Many failures leave their reason in t_last_error.
 */
#include "platform/win/desktop_model_linux.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The model desktop's windows: their state, placement, styles, creation and destruction.
namespace merivane::platform::win {

using namespace desktop_model;

namespace {

// Parks the window as a 160 by 28 rectangle at (-32000, -32000) and keeps the old one in
// restore_rect for restore(). An already minimised window returns early, since a second pass would
// save the parked rectangle over the real one.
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
        // Only owned windows that are visible now get the hidden_by_owner mark, so restore() shows
        // these again and leaves alone those that were hidden before. Just the direct owner link
        // is followed, not windows owned by an owned window.
        for (auto& [h, other] : desk().windows)
            if (other.owner == window && other.visible) {
                other.visible = false;
                other.hidden_by_owner = true;
                owned.push_back(h);
            }
        auto fg = desk().foreground;
        // The foreground may be an owned window that was hidden just above, so it has to move on
        // in that case as well.
        was_foreground = fg == window || std::find(owned.begin(), owned.end(), fg) != owned.end();
    }
    dispatch(window, kWmSize, kSizeMinimized, 0);
    dispatch(window, kWmMove, 0, 0);
    if (was_foreground) activate_next();
}

// Undoes minimize(): puts back the saved rectangle and the owned windows it hid. It does nothing
// on a window that is not minimised, which lets maximize() and show_window() call it without
// checking first.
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
        // Copied out because the size is packed after the lock is released, height in the high 16
        // bits and width in the low: 800 by 600 gives (600 << 16) | 800 = 0x02580320.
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
    // Runs before the lock is taken because it locks and dispatches itself. It also ensures that
    // the rectangle saved below is a real one and not the parked one of a minimised window.
    restore(window);
    Rect r{0, 0, kScreenWidth, kScreenHeight};
    {
        std::lock_guard lock(desk().mutex);
        auto* w = find_locked(window);
        // Returning when already maximised keeps normal_rect intact; saving again would replace it
        // with the full-screen rectangle.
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
        // While the window is minimised, rect holds the parked position and must stay so; the
        // zoomed flag is kept, and a later restore() brings the window back maximised.
        if (!w || !w->zoomed || w->iconic) return;
        w->zoomed = false;
        w->rect = w->normal_rect;
        r = w->rect;
    }
    dispatch(window, kWmSize, kSizeRestored, static_cast<LParam>((r.height() << 16) | (r.width() & 0xFFFF)));
    dispatch(window, kWmMove, 0, 0);
}

} // namespace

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
    // The maximised test comes first because a window can be both. One at {100, 100, 500, 400}
    // that is maximised and then minimised has the screen in restore_rect, and only normal_rect
    // still holds {100, 100, 500, 400}.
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
    // Climbs the parent links, so grandchildren count too, but a window is not its own child. The
    // climb ends at a window without a parent or at a parent that no longer exists.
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
    // The output is written for an unknown window too, as 0, so the caller never reads a stale
    // value; a null pointer skips it.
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
    // The running process is looked up through its /proc link and needs no entry in the desktop's
    // table; other processes are known only if images lists them.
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
        // Visible, disabled, minimised and child are not kept in the stored style but added here
        // from the live fields, so the answer cannot drift from the window's real state.
        // set_window_long strips the same four bits.
        std::uint32_t style = static_cast<std::uint32_t>(w->style);
        if (w->visible) style |= kWsVisible;
        if (!w->enabled) style |= kWsDisabled;
        if (w->iconic) style |= kWsMinimize;
        if (w->parent) style |= kWsChild;
        return static_cast<std::int32_t>(style);
    }
    return 0;
}

// Works in three steps: read the old value under the lock, offer the change to the window with the
// lock released, then store the result. The handler gets a pointer to the structure, so what is
// stored is change.new_style as the handler left it, not necessarily the value passed in.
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
    // The style-changing handler may have destroyed the window, so the earlier pointer is not
    // reused.
    if (!w) return 0;
    if (index == kGwlExStyle)
        w->ex_style = static_cast<std::int32_t>(change.new_style);
    else if (index == kGwlStyle)
        w->style = static_cast<std::int32_t>(change.new_style & ~(kWsVisible | kWsDisabled | kWsMinimize | kWsChild));
    return old;
}

// Handles the pointer-sized values itself and passes other indexes to get_window_long. The inner
// block ends first because that function takes the same mutex.
std::intptr_t get_window_long_ptr(Hwnd window, int index) {
    {
        std::lock_guard lock(desk().mutex);
        auto* w = find_locked(window);
        if (!w) {
            t_last_error = kErrorInvalidWindowHandle;
            return 0;
        }
        // A child reports its parent and a top-level window its owner, or 0 when it has neither.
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
    // Changes the owner link only; parent and the children lists stay as they are. A value of 0
    // clears the owner, while the window itself or an unknown handle is refused. A return of 0 can
    // therefore also mean that there was no owner before.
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
        // Siblings are the parent's children for a child window and the desktop's z-order for a
        // top-level one. In a list A, B, C, the next of B is C and the previous is A; the previous
        // of A and the next of C are 0.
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
        // A planned failure is used up before the window is even checked, and such a call is not
        // added to set_window_pos_calls.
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
    // The handler can rewrite pos, so everything below reads pos.flags, pos.x and the rest instead
    // of the arguments.
    if (!(flags & kSwpNoSendChanging)) dispatch(window, kWmWindowPosChanging, 0, reinterpret_cast<LParam>(&pos));
    bool moved = false, sized = false, shown = false, hidden = false;
    Rect r;
    {
        std::lock_guard lock(desk().mutex);
        auto* w = find_locked(window);
        // A window destroyed by its own handler still counts as success, with nothing left to
        // place.
        if (!w) return true;
        if (!(pos.flags & kSwpNoZOrder)) place_locked(window, pos.insert_after);
        // A minimised window keeps its parked rectangle, though its z-order and visibility can
        // still change. Otherwise the move is applied first and the size is measured from the new
        // corner: {10, 10, 110, 60} moved to (50, 20) and sized 200 by 80 becomes {50, 20, 250,
        // 100}.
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
        // Hiding passes on the foreground only if this window had it.
        hidden = hidden && desk().foreground == window;
    }
    if (sized) dispatch(window, kWmSize, kSizeRestored, static_cast<LParam>((r.height() << 16) | (r.width() & 0xFFFF)));
    if (moved) dispatch(window, kWmMove, 0, 0);
    if (hidden) activate_next();
    if (!(pos.flags & kSwpNoActivate) && (shown || !(pos.flags & kSwpHideWindow))) {
        // Looked up afresh because the size and move handlers ran in between. Children and hidden
        // windows are not activated.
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

// The count argument is ignored, as a batch grows as needed. Indexing the map creates the empty
// batch, so ending it without entries succeeds.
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
        // One unknown window discards the whole batch, including entries already queued. The
        // caller has to go on with the returned handle, and ending the old one then returns false.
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
        // The batch is taken out of the desktop before it is applied, since set_window_pos locks
        // and dispatches by itself. A handle therefore works once.
        entries = std::move(it->second);
        desk().batches.erase(it);
    }
    bool ok = true;
    // The call stands before && ok so that later entries are still applied after one fails; the
    // other order would skip them.
    for (const auto& e : entries) ok = set_window_pos(e.window, e.insert_after, e.x, e.y, e.cx, e.cy, e.flags) && ok;
    return ok;
}

// Returns whether the window was visible before the call, not whether the command worked; an
// unknown window also gives false.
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
        // One step at a time: a window minimised from maximised first comes back maximised, and a
        // second restore command returns it to its normal rectangle.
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
    // The result tells whether the window was disabled before, so enabling an already enabled
    // window returns false, as does an unknown handle.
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
        // The order of checks matters to planned failures: an unknown class returns before one is
        // used up, while a bad owner is noticed only after.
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

bool update_window(Hwnd window) {
    // Nothing is painted here; the call only reports whether the handle is valid.
    if (is_window(window)) return true;
    t_last_error = kErrorInvalidWindowHandle;
    return false;
}

} // namespace merivane::platform::win
