#include "plugins/window/shortcuts/shortcuts.hpp"

#include <atomic>

#include "platform/win/desktop.hpp"
#include "platform/win/hotkeys.hpp"
#include "plugins/window/native_windows.hpp"
#include "plugins/window/window_environment.hpp"
#include "plugins/window/window_group.hpp"
#include "support/log.hpp"

namespace merivane::window {

namespace win = platform::win;

namespace {

bool process_is_own(platform::win::Hwnd window) {
    if (!window) return false;
    std::uint32_t process = 0;
    win::get_window_thread_process_id(window, &process);
    return process != 0 && process == win::get_current_process_id();
}

void shortcut_hook_proc(WindowGroup& g, platform::win::Hwnd window, std::int32_t object) {
    if (object != win::kObjIdWindow) return;
    if (!g.env()) return; // no application yet
    g.shortcuts.foreground_is_own = process_is_own(window);
    shortcuts_reevaluate(g);
}

void register_all_shortcuts(WindowGroup& g) {
    for (const auto& row : kShortcutTable) {
        auto registered = g.hot_keys.register_accelerator(row.accelerator, [&g, row](win::HotKeyState state) {
            const bool wanted = state == win::HotKeyState::Pressed ? row.pressed : row.released;
            if (!wanted) return;
            auto env = g.env();
            if (!env) return;
            const auto key_state = state == win::HotKeyState::Pressed ? ShortcutKeyState::Pressed : ShortcutKeyState::Released;
            if (auto sent = env->emit_shortcut(row.action, key_state); !sent)
                log::error("[shortcuts] emit failed: {}", sent.error());
        });
        if (!registered) log::warn("[shortcuts] failed to register {}: {}", row.accelerator, registered.error());
    }
}

} // namespace

void shortcuts_install_foreground_hook(WindowGroup& g) {
    g.main_thread.assert_on_owner_or_bind("shortcuts_install_foreground_hook");
    auto minimized = window_is_minimized(g, "main");
    if (!window_exists(g, "main")) {
        log::error("[shortcuts] main window not found");
        return;
    }
    g.shortcuts.main_minimized = minimized.value_or(false);
    g.shortcuts.foreground_is_own = process_is_own(win::get_foreground_window());
    const auto hook = win::set_win_event_hook(
        win::kEventSystemForeground, win::kEventSystemForeground,
        [group = &g](win::HookHandle, std::uint32_t, platform::win::Hwnd window, std::int32_t object, std::int32_t,
                     std::uint32_t, std::uint32_t) { shortcut_hook_proc(*group, window, object); },
        0, 0, 0);
    if (hook) g.keep_hook(hook);
    if (!hook) log::error("[shortcuts] SetWinEventHook failed");
    shortcuts_reevaluate(g);
}

void shortcuts_set_main_window_minimized(WindowGroup& g, bool minimized) {
    g.shortcuts.main_minimized = minimized;
    shortcuts_reevaluate(g);
}

void shortcuts_reevaluate(WindowGroup& g) {
    const bool active = g.shortcuts.foreground_is_own && !g.shortcuts.main_minimized;
    if (g.shortcuts.active.exchange(active) == active) return;
    if (auto env = g.env())
        env->spawn([&g, active] { shortcuts_set_active(g, active); });
    else
        shortcuts_set_active(g, active);
}

void shortcuts_set_active(WindowGroup& g, bool active) {
    if (active) {
        register_all_shortcuts(g);
        return;
    }
    if (auto removed = g.hot_keys.unregister_all(); !removed)
        log::error("[shortcuts] unregister_all failed: {}", removed.error());
}

bool shortcuts_active(const WindowGroup& g) { return g.shortcuts.active; }

void reset_shortcuts(WindowGroup& g) {
    g.shortcuts.foreground_is_own = false;
    g.shortcuts.main_minimized = false;
    g.shortcuts.active = false;
    (void)g.hot_keys.unregister_all(); // keys that cannot be released go with the process
}

} // namespace merivane::window
