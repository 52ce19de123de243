#include "plugins/window/activity/activity.hpp"

#include <mutex>

#include "platform/win/desktop.hpp"
#include "plugins/window/registry.hpp"
#include "plugins/window/window_environment.hpp"
#include "plugins/window/window_group.hpp"
#include "plugins/window/zorder/zorder.hpp"
#include "support/log.hpp"
#include "types/events/window_activity.hpp"

namespace merivane::window {

namespace win = platform::win;

namespace {

void spawn_refresh(WindowGroup& g) {
    if (auto env = g.env())
        env->spawn([&g] { refresh_window_activity(g); });
    else
        refresh_window_activity(g);
}

void activity_event_proc(WindowGroup& g, std::int32_t object) {
    if (object != win::kObjIdWindow) return;
    if (!g.env()) return; // no application yet
    spawn_refresh(g);
}

} // namespace

ForegroundLabel foreground_window_label(WindowGroup& g) {
    const auto fg = win::get_foreground_window();
    if (!fg) return {};
    std::uint32_t process = 0;
    win::get_window_thread_process_id(fg, &process);
    if (process == 0 || process != win::get_current_process_id()) return {};
    if (auto parent = native_child_parent_for_window(g, fg)) return {std::move(parent), false};
    if (auto label = zorder_label_for_hwnd(g, fg)) return {std::move(label), false};
    return {std::nullopt, true};
}

void start_window_activity(WindowGroup& g) {
    g.main_thread.assert_on_owner_or_bind("start_window_activity");
    const auto hook = win::set_win_event_hook(
        win::kEventSystemForeground, win::kEventSystemForeground,
        [group = &g](win::HookHandle, std::uint32_t, platform::win::Hwnd, std::int32_t object, std::int32_t,
                     std::uint32_t, std::uint32_t) { activity_event_proc(*group, object); },
        0, 0, 0);
    if (hook) g.keep_hook(hook);
    if (!hook) log::error("[window_activity] SetWinEventHook failed — activity will not update");
    spawn_refresh(g);
    log::info("Window activity handling initialized");
}

void refresh_window_activity(WindowGroup& g) {
    std::lock_guard refresh(g.activity.refresh);
    auto found = foreground_window_label(g);
    if (found.unlabelled) return;
    if (!g.activity.slot.store(found.label)) return;
    log::info("[window_activity] active window: {}", found.label ? *found.label : std::string("none"));
    auto env = g.env();
    if (!env) return;
    if (auto sent = env->emit_window_activity(found.label); !sent)
        log::error("[window_activity] failed to emit activity: {}", sent.error());
}

std::optional<std::string> get_active_window_label(WindowGroup& g) {
    auto found = foreground_window_label(g);
    if (found.unlabelled) return g.activity.slot.current();
    return found.label;
}

} // namespace merivane::window
