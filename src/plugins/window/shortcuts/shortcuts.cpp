#include "plugins/window/shortcuts/shortcuts.hpp"

#include <atomic>

#include <spdlog/spdlog.h>

#include "platform/win/desktop.hpp"
#include "platform/win/hotkeys.hpp"
#include "plugins/window/native_windows.hpp"
#include "plugins/window/window_environment.hpp"

namespace merivane::window {

namespace win = platform::win;

namespace {

std::atomic<bool> g_foreground_is_own{false};
std::atomic<bool> g_shortcut_main_minimized{false};
std::atomic<bool> g_shortcuts_active{false};

bool process_is_own(platform::win::Hwnd window) {
    if (!window) return false;
    std::uint32_t process = 0;
    win::get_window_thread_process_id(window, &process);
    return process != 0 && process == win::get_current_process_id();
}

void shortcut_hook_proc(win::HookHandle, std::uint32_t, platform::win::Hwnd window, std::int32_t object, std::int32_t,
                        std::uint32_t, std::uint32_t) {
    if (object != win::kObjIdWindow) return;
    if (!window_environment().run_on_main_thread) return; // no application yet
    g_foreground_is_own = process_is_own(window);
    shortcuts_reevaluate();
}

void register_all_shortcuts() {
    for (const auto& row : kShortcutTable) {
        auto registered = win::register_accelerator(row.accelerator, [row](win::HotKeyState state) {
            const bool wanted = state == win::HotKeyState::Pressed ? row.pressed : row.released;
            if (!wanted) return;
            auto env = window_environment();
            if (!env.emit_shortcut) return;
            const auto key_state = state == win::HotKeyState::Pressed ? ShortcutKeyState::Pressed : ShortcutKeyState::Released;
            if (auto sent = env.emit_shortcut(row.action, key_state); !sent)
                spdlog::error("[shortcuts] emit failed: {}", sent.error());
        });
        if (!registered) spdlog::warn("[shortcuts] failed to register {}: {}", row.accelerator, registered.error());
    }
}

} // namespace

void shortcuts_install_foreground_hook() {
    auto minimized = window_is_minimized("main");
    if (!window_exists("main")) {
        spdlog::error("[shortcuts] main window not found");
        return;
    }
    g_shortcut_main_minimized = minimized.value_or(false);
    g_foreground_is_own = process_is_own(win::get_foreground_window());
    if (!win::set_win_event_hook(win::kEventSystemForeground, win::kEventSystemForeground, &shortcut_hook_proc, 0, 0, 0))
        spdlog::error("[shortcuts] SetWinEventHook failed");
    shortcuts_reevaluate();
}

void shortcuts_set_main_window_minimized(bool minimized) {
    g_shortcut_main_minimized = minimized;
    shortcuts_reevaluate();
}

void shortcuts_reevaluate() {
    const bool active = g_foreground_is_own && !g_shortcut_main_minimized;
    if (g_shortcuts_active.exchange(active) == active) return;
    auto env = window_environment();
    if (env.spawn)
        env.spawn([active] { shortcuts_set_active(active); });
    else
        shortcuts_set_active(active);
}

void shortcuts_set_active(bool active) {
    if (active) {
        register_all_shortcuts();
        return;
    }
    if (auto removed = win::unregister_all_accelerators(); !removed)
        spdlog::error("[shortcuts] unregister_all failed: {}", removed.error());
}

bool shortcuts_active() { return g_shortcuts_active; }

void reset_shortcuts() {
    g_foreground_is_own = false;
    g_shortcut_main_minimized = false;
    g_shortcuts_active = false;
    (void)win::unregister_all_accelerators();
}

} // namespace merivane::window
