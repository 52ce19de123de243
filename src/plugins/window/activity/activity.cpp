#include "plugins/window/activity/activity.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

#include "platform/win/desktop.hpp"
#include "plugins/window/registry.hpp"
#include "plugins/window/window_environment.hpp"
#include "plugins/window/zorder/zorder.hpp"
#include "types/events/window_activity.hpp"

namespace merivane::window {

namespace win = platform::win;

namespace {

std::mutex& refresh_lock() {
    static std::mutex m;
    return m;
}

void spawn_refresh() {
    auto env = window_environment();
    if (env.spawn)
        env.spawn([] { refresh_window_activity(); });
    else
        refresh_window_activity();
}

void activity_event_proc(win::HookHandle, std::uint32_t, platform::win::Hwnd, std::int32_t object, std::int32_t,
                         std::uint32_t, std::uint32_t) {
    if (object != win::kObjIdWindow) return;
    if (!window_environment().emit_window_activity) return; // no application yet
    spawn_refresh();
}

} // namespace

ForegroundLabel foreground_window_label() {
    const auto fg = win::get_foreground_window();
    if (!fg) return {};
    std::uint32_t process = 0;
    win::get_window_thread_process_id(fg, &process);
    if (process == 0 || process != win::get_current_process_id()) return {};
    if (auto parent = native_child_parent_for_window(fg)) return {std::move(parent), false};
    if (auto label = zorder_label_for_hwnd(fg)) return {std::move(label), false};
    return {std::nullopt, true};
}

void start_window_activity() {
    const auto hook = win::set_win_event_hook(win::kEventSystemForeground, win::kEventSystemForeground,
                                              &activity_event_proc, 0, 0, 0);
    if (!hook) spdlog::error("[window_activity] SetWinEventHook failed — activity will not update");
    spawn_refresh();
    spdlog::info("Window activity handling initialized");
}

void refresh_window_activity() { refresh_window_activity(types::events::active_window_label_slot()); }

void refresh_window_activity(types::events::ActiveWindowLabelSlot& slot) {
    std::lock_guard refresh(refresh_lock());
    auto found = foreground_window_label();
    if (found.unlabelled) return;
    if (!slot.store(found.label)) return;
    spdlog::info("[window_activity] active window: {}", found.label ? *found.label : std::string("none"));
    auto env = window_environment();
    if (!env.emit_window_activity) return;
    if (auto sent = env.emit_window_activity(found.label); !sent)
        spdlog::error("[window_activity] failed to emit activity: {}", sent.error());
}

std::optional<std::string> get_active_window_label() {
    return get_active_window_label(types::events::active_window_label_slot());
}

std::optional<std::string> get_active_window_label(const types::events::ActiveWindowLabelSlot& slot) {
    auto found = foreground_window_label();
    if (found.unlabelled) return slot.current();
    return found.label;
}

} // namespace merivane::window
