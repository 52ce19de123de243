#include "plugins/window/zorder/zorder.hpp"

#include <map>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "plugins/window/registry.hpp"
#include "plugins/window/window_group.hpp"
#include "support/log.hpp"

namespace merivane::window {

namespace win = platform::win;

namespace {

using LastApplied = ZOrderState::LastApplied;

std::string zorder_hex(Hwnd h) { return fmt::format("{:#x}", h); }

std::string last_error_text() { return win::describe_error(win::get_last_error()); }

bool foreground_is_ours() {
    const Hwnd fg = win::get_foreground_window();
    if (!fg) return false;
    std::uint32_t process = 0;
    win::get_window_thread_process_id(fg, &process);
    return process == win::get_current_process_id();
}

std::optional<Hwnd> root_handle_locked(ZOrderState& s) {
    if (!s.root) return std::nullopt;
    auto it = s.windows_by_label.find(*s.root);
    if (it == s.windows_by_label.end()) return std::nullopt;
    return it->second;
}

std::optional<Hwnd> root_handle(WindowGroup& g) {
    auto& s = g.zorder;
    std::lock_guard lock(s.mutex);
    return root_handle_locked(s);
}

void demote_topmost(const std::string& label, Hwnd window) {
    if (!(win::get_window_long(window, win::kGwlExStyle) & static_cast<std::int32_t>(win::kWsExTopmost))) return;
    log::warn("[zorder] '{}' is TOPMOST — demoting (managed windows must not be topmost)", label);
    if (!win::set_window_pos(window, win::kHwndNoTopmost, 0, 0, 0, 0, kZOrderRestackFlags))
        log::warn("[zorder] demote '{}' failed: {}", label, last_error_text());
}

void collect_tree(WindowGroup& g, const std::string& label, int depth, std::vector<std::pair<std::string, Hwnd>>& list) {
    if (depth > kZOrderTreeDepthLimit) {
        log::warn("[zorder] attach tree deeper than 32 at '{}', truncating", label);
        return;
    }
    const auto children = attached_window_children(g, label);
    for (auto it = children.rbegin(); it != children.rend(); ++it) collect_tree(g, *it, depth + 1, list);
    auto& s = g.zorder;
    std::lock_guard lock(s.mutex);
    if (auto found = s.windows_by_label.find(label); found != s.windows_by_label.end())
        list.emplace_back(label, found->second);
}

std::string above_root_text(const std::vector<std::pair<Hwnd, bool>>& list) {
    std::vector<std::string> parts;
    for (auto& [h, above] : list) parts.push_back(fmt::format("({}, {})", zorder_hex(h), above));
    return fmt::format("[{}]", fmt::join(parts, ", "));
}

std::string handles_text(const std::vector<Hwnd>& list) {
    std::vector<std::string> parts;
    for (Hwnd h : list) parts.push_back(zorder_hex(h));
    return fmt::format("[{}]", fmt::join(parts, ", "));
}

std::vector<std::pair<Hwnd, bool>> above_root(const std::vector<Hwnd>& windows, Hwnd root) {
    std::vector<std::pair<Hwnd, bool>> out;
    for (Hwnd h : windows) out.emplace_back(h, zorder_is_above(h, root));
    return out;
}

void native_round(WindowGroup& g, Hwnd root) {
    auto& s = g.zorder;
    std::uint32_t v = 0, remaining = 0;
    {
        std::lock_guard lock(s.mutex);
        v = s.native_countdown;
        remaining = v > 0 ? v - 1 : 0;
        s.native_countdown = remaining;
    }
    const std::uint32_t round = remaining > kZOrderCountdown ? 0 : kZOrderCountdown - remaining;
    if (!foreground_is_ours()) {
        log::trace("[zorder][native-stabilize] reassert skipped: foreground is not ours");
    } else {
        const auto natives = zorder_visible_native_windows(g);
        const auto before = above_root(natives, root);
        bool requested = false;
        std::vector<std::pair<Hwnd, bool>> results;
        for (auto& [h, above] : before) {
            if (above) continue;
            requested = true;
            const Hwnd fg_before = win::get_foreground_window();
            const bool before_above = zorder_is_above(h, root);
            const bool promoted = win::set_window_pos(h, win::kHwndTopmost, 0, 0, 0, 0, kZOrderRestackFlags);
            const std::string promote_text = promoted ? "Ok" : last_error_text();
            const bool after_promote = zorder_is_above(h, root);
            const bool demoted = win::set_window_pos(h, win::kHwndNoTopmost, 0, 0, 0, 0, kZOrderRestackFlags);
            const std::string demote_text = demoted ? "Ok" : last_error_text();
            const bool after_demote = zorder_is_above(h, root);
            const Hwnd fg_after = win::get_foreground_window();
            log::trace("[zorder][native-stabilize] native placement: native_hwnd={}, main_hwnd={}, before_above_main={}, "
                          "promote_topmost_result={}, after_promote_above_main={}, demote_notopmost_result={}, "
                          "after_demote_above_main={}, foreground_before={}, foreground_after={}, foreground_changed={}",
                          zorder_hex(h), zorder_hex(root), before_above, promote_text, after_promote, demote_text, after_demote,
                          zorder_hex(fg_before), zorder_hex(fg_after), fg_before != fg_after);
            results.emplace_back(h, promoted && demoted && after_demote);
        }
        const auto after = above_root(natives, root);
        bool verified = true;
        for (auto& [h, above] : after) verified = verified && above;
        log::trace("[zorder][native-stabilize] verification: round={}, remaining={}, native_hwnds={}, "
                      "actual_before_placement={}, native_placement_requested={}, native_placement_results={}, "
                      "actual_after_placement={}, verified={}",
                      round, remaining, handles_text(natives), above_root_text(before), requested,
                      above_root_text(results), above_root_text(after), verified);
    }
    if (v <= 1) {
        win::kill_timer(root, kZOrderNativeTimer);
        log::trace("[zorder][native-stabilize] completed");
    }
}

void restore_tick(WindowGroup& g, Hwnd root) {
    auto& s = g.zorder;
    std::uint32_t v = 0;
    {
        std::lock_guard lock(s.mutex);
        v = s.restore_countdown;
        s.restore_countdown = v > 0 ? v - 1 : 0;
    }
    zorder_reassert(g);
    if (v <= 1) win::kill_timer(root, kZOrderRestoreTimer);
}

void foreground_tick(WindowGroup& g, Hwnd root) {
    auto& s = g.zorder;
    if (!foreground_is_ours()) {
        std::uint32_t v = 0;
        {
            std::lock_guard lock(s.mutex);
            v = s.foreground_countdown;
            s.foreground_countdown = v > 0 ? v - 1 : 0;
        }
        if (v <= 1)
            win::kill_timer(root, kZOrderForegroundTimer);
        else
            win::set_timer(root, kZOrderForegroundTimer, 100);
        return;
    }
    {
        std::lock_guard lock(s.mutex);
        s.foreground_countdown = 0;
    }
    win::kill_timer(root, kZOrderForegroundTimer);
    zorder_reassert(g);
    zorder_schedule_native_stabilisation(g);
}

void follow_move(WindowGroup& g, Hwnd window) {
    if (win::is_iconic(window)) return;
    auto rect = win::get_window_rect(window);
    if (!rect) return;
    auto& s = g.zorder;
    std::vector<Hwnd> children;
    std::int32_t dx = 0, dy = 0;
    {
        std::lock_guard lock(s.mutex);
        auto label = s.labels_by_window.find(window);
        if (label == s.labels_by_window.end()) return;
        auto previous = s.last_position.find(window);
        const std::pair<std::int32_t, std::int32_t> now{rect->left, rect->top};
        std::optional<std::pair<std::int32_t, std::int32_t>> old;
        if (previous != s.last_position.end()) old = previous->second;
        s.last_position[window] = now;
        if (!old || *old == now) return;
        dx = now.first - old->first;
        dy = now.second - old->second;
        for (const auto& child : attached_window_children(g, label->second))
            if (auto it = s.windows_by_label.find(child); it != s.windows_by_label.end()) children.push_back(it->second);
    }
    for (Hwnd child : children) {
        auto r = win::get_window_rect(child);
        if (!r) continue;
        if (!win::set_window_pos(child, 0, r->left + dx, r->top + dy, 0, 0, kZOrderFollowFlags))
            log::debug("[zorder] follow: SetWindowPos({}) failed: {}", zorder_hex(child), last_error_text());
    }
}

// The reference data is the window group.
win::LResult subclass_proc(Hwnd window, std::uint32_t message, win::WParam wparam, win::LParam lparam, std::uintptr_t,
                           std::uintptr_t ref) {
    auto& g = *reinterpret_cast<WindowGroup*>(ref);
    auto& s = g.zorder;
    switch (message) {
    case win::kWmMove: {
        follow_move(g, window);
        ZOrderCallbacks callbacks;
        {
            std::lock_guard lock(s.mutex);
            callbacks = s.callbacks;
        }
        callbacks.on_window_moved(window);
        break;
    }
    case win::kWmSize: {
        if (!zorder_is_root(g, window)) break;
        bool restored = false;
        {
            std::lock_guard lock(s.mutex);
            if (wparam == win::kSizeMinimized) {
                s.root_minimized = true;
            } else if ((wparam == win::kSizeRestored || wparam == win::kSizeMaximized) && s.root_minimized) {
                s.root_minimized = false;
                s.restore_countdown = kZOrderCountdown;
                restored = true;
            }
        }
        if (restored) {
            win::set_timer(window, kZOrderRestoreTimer, 50);
            zorder_reassert(g);
        }
        break;
    }
    case win::kWmWindowPosChanging: {
        auto* pos = reinterpret_cast<win::WindowPos*>(lparam);
        if (!pos || (pos->flags & win::kSwpNoZOrder)) break;
        bool reasserting = false;
        {
            std::lock_guard lock(s.mutex);
            reasserting = s.reasserting;
        }
        if (reasserting) break;
        if (!zorder_is_root(g, window)) {
            pos->flags |= win::kSwpNoZOrder;
        } else if (win::is_iconic(window) || (pos->flags & win::kSwpShowWindow)) {
            log::debug("[zorder] root restore lift allowed (flags={:#x})", pos->flags);
        } else {
            pos->flags |= win::kSwpNoZOrder;
        }
        break;
    }
    case win::kWmStyleChanging:
        if (static_cast<int>(static_cast<std::intptr_t>(wparam)) == win::kGwlStyle) break;
        if (static_cast<int>(static_cast<std::intptr_t>(wparam)) == win::kGwlExStyle) {
            if (win::get_window(window, win::kGwOwner) && lparam)
                reinterpret_cast<win::StyleStruct*>(lparam)->new_style &= ~win::kWsExAppWindow;
            break;
        }
        log::error("[zorder] WM_STYLECHANGING with unexpected wParam {} on {}", static_cast<std::intptr_t>(wparam),
                      zorder_hex(window));
        break;
    case win::kWmNcDestroy: {
        {
            std::lock_guard lock(s.mutex);
            if (auto it = s.labels_by_window.find(window); it != s.labels_by_window.end()) {
                if (auto l = s.windows_by_label.find(it->second); l != s.windows_by_label.end() && l->second == window)
                    s.windows_by_label.erase(l);
                s.labels_by_window.erase(it);
            }
            s.last_position.erase(window);
        }
        win::remove_window_subclass(window, &subclass_proc, 1);
        break;
    }
    case win::kWmSysCommand:
        if ((wparam & 0xFFF0) == win::kScKeyMenu && lparam == 0) return 0;
        break;
    case win::kWmTimer:
        if (wparam == kZOrderRestoreTimer) {
            restore_tick(g, window);
            return 0;
        }
        if (wparam == kZOrderForegroundTimer) {
            foreground_tick(g, window);
            return 0;
        }
        if (wparam == kZOrderNativeTimer) {
            native_round(g, window);
            return 0;
        }
        break;
    case win::kWmEnterSizeMove:
    case win::kWmExitSizeMove: {
        ZOrderCallbacks callbacks;
        {
            std::lock_guard lock(s.mutex);
            callbacks = s.callbacks;
        }
        (message == win::kWmEnterSizeMove ? callbacks.on_move_loop_entered : callbacks.on_move_loop_left)(window);
        break;
    }
    case win::kWmDpiChanged: {
        const auto result = win::def_subclass_proc(window, message, wparam, lparam);
        std::optional<std::string> label;
        ZOrderCallbacks callbacks;
        {
            std::lock_guard lock(s.mutex);
            if (auto it = s.labels_by_window.find(window); it != s.labels_by_window.end()) label = it->second;
            callbacks = s.callbacks;
        }
        if (label) callbacks.on_dpi_changed(*label, window);
        return result;
    }
    default:
        break;
    }
    return win::def_subclass_proc(window, message, wparam, lparam);
}

void foreground_event(WindowGroup& g, Hwnd window, std::int32_t object) {
    if (object != win::kObjIdWindow) return;
    auto& s = g.zorder;
    std::optional<std::string> label;
    {
        std::lock_guard lock(s.mutex);
        if (auto it = s.labels_by_window.find(window); it != s.labels_by_window.end()) label = it->second;
    }
    log::trace("[zorder] foreground: {} ({})", label ? *label : std::string("<unmanaged>"), zorder_hex(window));
    if (label) attached_window_mark_active(g, *label);
    std::optional<Hwnd> root;
    {
        std::lock_guard lock(s.mutex);
        root = root_handle_locked(s);
        if (root) s.foreground_countdown = kZOrderCountdown;
    }
    if (root) win::set_timer(*root, kZOrderForegroundTimer, 30);
}

} // namespace

void zorder_set_callbacks(WindowGroup& g, ZOrderCallbacks callbacks) {
    auto& s = g.zorder;
    std::lock_guard lock(s.mutex);
    s.callbacks = std::move(callbacks);
}

void zorder_init(WindowGroup& g, const std::string& root_label, Hwnd root) {
    g.main_thread.assert_on_owner_or_bind("zorder_init");
    {
        auto& s = g.zorder;
        std::lock_guard lock(s.mutex);
        s.root = root_label;
    }
    zorder_track(g, root_label, root);
    const auto hook = win::set_win_event_hook(
        win::kEventSystemForeground, win::kEventSystemForeground,
        [group = &g](win::HookHandle, std::uint32_t, Hwnd window, std::int32_t object, std::int32_t, std::uint32_t,
                     std::uint32_t) { foreground_event(*group, window, object); },
        win::get_current_process_id(), 0, 0);
    if (hook) g.keep_hook(hook);
    if (!hook)
        log::error("[zorder] SetWinEventHook failed — reassert on focus will not work");
    else
        log::info("[zorder] init: root '{}' ({}), foreground hook set", root_label, zorder_hex(root));
}

void zorder_track(WindowGroup& g, const std::string& label, Hwnd window) {
    g.main_thread.assert_on_owner_or_bind("zorder_track");
    const auto rect = win::get_window_rect(window);
    {
        auto& s = g.zorder;
        std::lock_guard lock(s.mutex);
        if (auto it = s.windows_by_label.find(label); it != s.windows_by_label.end() && it->second != window) {
            s.labels_by_window.erase(it->second);
            s.last_position.erase(it->second);
        }
        s.windows_by_label[label] = window;
        s.labels_by_window[window] = label;
        if (rect) s.last_position[window] = {rect->left, rect->top};
    }
    if (!win::set_window_subclass(window, &subclass_proc, 1, reinterpret_cast<std::uintptr_t>(&g)))
        log::error("[zorder] SetWindowSubclass failed for '{}' ({})", label, zorder_hex(window));
    demote_topmost(label, window);
}

void zorder_untrack(WindowGroup& g, const std::string& label) {
    g.main_thread.assert_on_owner_or_bind("zorder_untrack");
    std::optional<Hwnd> window;
    {
        auto& s = g.zorder;
        std::lock_guard lock(s.mutex);
        auto it = s.windows_by_label.find(label);
        if (it == s.windows_by_label.end()) return;
        window = it->second;
        s.windows_by_label.erase(it);
        s.labels_by_window.erase(*window);
        s.last_position.erase(*window);
    }
    win::remove_window_subclass(*window, &subclass_proc, 1);
}

std::optional<Hwnd> zorder_hwnd_for_label(WindowGroup& g, const std::string& label) {
    auto& s = g.zorder;
    std::lock_guard lock(s.mutex);
    auto it = s.windows_by_label.find(label);
    if (it == s.windows_by_label.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> zorder_label_for_hwnd(WindowGroup& g, Hwnd window) {
    auto& s = g.zorder;
    std::lock_guard lock(s.mutex);
    auto it = s.labels_by_window.find(window);
    if (it == s.labels_by_window.end()) return std::nullopt;
    return it->second;
}

bool zorder_is_root(WindowGroup& g, Hwnd window) {
    auto root = root_handle(g);
    return root && *root == window;
}

void zorder_reassert(WindowGroup& g) {
    g.main_thread.assert_on_owner("zorder_reassert");
    if (!foreground_is_ours()) {
        log::trace("[zorder] reassert skipped: foreground is not ours");
        return;
    }
    auto& s = g.zorder;
    std::optional<std::string> root;
    {
        std::lock_guard lock(s.mutex);
        root = s.root;
    }
    if (!root) {
        log::trace("[zorder] reassert skipped: no root (init failed?)");
        return;
    }
    std::vector<std::pair<std::string, Hwnd>> list;
    collect_tree(g, *root, 0, list);
    std::optional<Hwnd> root_window;
    bool root_visible = false;
    if (!list.empty() && list.back().first == *root) {
        root_window = list.back().second;
        root_visible = win::is_window_visible(*root_window);
        list.pop_back();
    }
    std::erase_if(list, [](const auto& e) { return !win::is_window_visible(e.second); });
    const std::optional<Hwnd> raised = root_visible ? root_window : std::nullopt;
    {
        std::lock_guard lock(s.mutex);
        if (s.last_reassert && win::tick_count() - *s.last_reassert < kZOrderReassertFreshMs &&
            s.last_applied.raised_root == raised && s.last_applied.order == list) {
            log::trace("[zorder] reassert skipped: identical & fresh");
            return;
        }
        s.reasserting = true;
    }
    if (raised && !win::set_window_pos(*raised, win::kHwndTop, 0, 0, 0, 0, kZOrderRestackFlags))
        log::warn("[zorder] reassert: raise root '{}' failed: {}", *root, last_error_text());
    Hwnd previous = win::kHwndTop;
    for (const auto& [label, window] : list) {
        demote_topmost(label, window);
        if (!win::set_window_pos(window, previous, 0, 0, 0, 0, kZOrderRestackFlags))
            log::warn("[zorder] reassert: SetWindowPos('{}' {}) failed: {}", label, zorder_hex(window), last_error_text());
        previous = window;
    }
    {
        std::lock_guard lock(s.mutex);
        s.reasserting = false;
    }
    if (list.empty()) {
        log::debug("[zorder] reassert: top-down {}", *root);
    } else {
        std::vector<std::string> labels;
        for (const auto& e : list) labels.push_back(e.first);
        log::debug("[zorder] reassert: top-down {} > {}", fmt::join(labels, " > "), *root);
    }
    std::lock_guard lock(s.mutex);
    s.last_applied = LastApplied{raised, std::move(list)};
    s.last_reassert = win::tick_count();
}

std::vector<Hwnd> zorder_visible_native_windows(WindowGroup& g) {
    const auto tracked = zorder_tracked_windows(g);
    auto live = retain_live_native_windows(g, native_child_windows(g), tracked);
    std::sort(live.begin(), live.end());
    live.erase(std::unique(live.begin(), live.end()), live.end());
    return live;
}

bool zorder_is_above(Hwnd candidate, Hwnd reference) {
    Hwnd current = reference;
    for (int i = 0; i < kZOrderWalkLimit; ++i) {
        current = win::get_window(current, win::kGwHwndPrev);
        if (!current) return false;
        if (current == candidate) return true;
    }
    log::warn("[zorder][native-stabilize] z-order walk limit reached: candidate={}, reference={}", zorder_hex(candidate),
                 zorder_hex(reference));
    return false;
}

void zorder_schedule_native_stabilisation(WindowGroup& g) {
    const auto natives = zorder_visible_native_windows(g);
    if (natives.empty()) {
        log::trace("[zorder][native-stabilize] skipped: no visible registered native HWNDs");
        return;
    }
    auto root = root_handle(g);
    if (!root) return;
    const auto above = above_root(natives, *root);
    {
        auto& s = g.zorder;
        std::lock_guard lock(s.mutex);
        s.native_countdown = kZOrderCountdown;
    }
    log::trace("[zorder][native-stabilize] scheduled: visible_native_hwnds={}, initial_actual_above_main={}, rounds={}, "
                  "interval_ms={}",
                  handles_text(natives), above_root_text(above), kZOrderCountdown, 50);
    win::set_timer(*root, kZOrderNativeTimer, 50);
}

void zorder_reset(WindowGroup& g) {
    auto& s = g.zorder;
    std::vector<Hwnd> tracked;
    {
        std::lock_guard lock(s.mutex);
        for (auto& [h, label] : s.labels_by_window) tracked.push_back(h);
        s.root.reset();
        s.windows_by_label.clear();
        s.labels_by_window.clear();
        s.last_position.clear();
        s.last_applied = {};
        s.last_reassert.reset();
        s.restore_countdown = s.foreground_countdown = s.native_countdown = 0;
        s.root_minimized = s.reasserting = false;
        s.callbacks = {};
    }
    for (Hwnd h : tracked) win::remove_window_subclass(h, &subclass_proc, 1);
}

std::set<Hwnd> zorder_tracked_windows(WindowGroup& g) {
    auto& s = g.zorder;
    std::lock_guard lock(s.mutex);
    std::set<Hwnd> out;
    for (auto& [h, label] : s.labels_by_window) out.insert(h);
    return out;
}

} // namespace merivane::window
