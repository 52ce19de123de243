#include "plugins/window/folding/folding.hpp"

#include <atomic>
#include <mutex>

#include <spdlog/spdlog.h>

#include "platform/win/desktop.hpp"
#include "plugins/window/do_not_disturb/controller.hpp"
#include "plugins/window/native_windows.hpp"
#include "plugins/window/shortcuts/shortcuts.hpp"
#include "plugins/window/window_environment.hpp"

namespace merivane::window {

namespace win = platform::win;

namespace {

constexpr std::uintptr_t kFoldingSubclassId = 0x464F4C44;

struct FoldingState {
    std::atomic<bool> was_minimized{false};
    std::atomic<bool> main_minimized{false};
    std::mutex popups_mutex;
    std::vector<std::string> hidden_popups;
    std::atomic<Hwnd> listening{0};
};

FoldingState& folding() {
    static FoldingState s;
    return s;
}

void on_main_window_event() {
    auto minimized = window_is_minimized("main");
    if (!minimized) {
        spdlog::error("[start_unfolding_listener_inner] window.is_minimized() failed");
        return;
    }
    auto& s = folding();
    if (s.was_minimized.exchange(*minimized) == *minimized) return;
    s.main_minimized = *minimized;
    shortcuts_set_main_window_minimized(*minimized);
    auto env = window_environment();
    if (*minimized) {
        std::vector<std::string> keys;
        if (env.hide_all_popup_windows) keys = env.hide_all_popup_windows();
        {
            std::lock_guard lock(s.popups_mutex);
            s.hidden_popups = std::move(keys);
        }
        set_display_mode(DisplayFolded{});
        if (env.emit_fold) (void)env.emit_fold();
    } else {
        std::vector<std::string> keys;
        {
            std::lock_guard lock(s.popups_mutex);
            keys = std::exchange(s.hidden_popups, {});
        }
        if (env.set_popup_windows_visible)
            for (const auto& key : keys) env.set_popup_windows_visible(key, true);
        set_display_mode(DisplayUnfolded{});
        if (env.emit_unfold) (void)env.emit_unfold();
    }
}

win::LResult folding_subclass_proc(Hwnd window, std::uint32_t message, win::WParam wparam, win::LParam lparam,
                                   std::uintptr_t, std::uintptr_t) {
    const auto result = win::def_subclass_proc(window, message, wparam, lparam);
    if (message != win::kWmNcDestroy) on_main_window_event();
    return result;
}

} // namespace

std::expected<void, std::string> fold_main_window() {
    if (!window_exists("main")) {
        spdlog::error("[get_main_window] fail get main window");
        return std::unexpected(std::string(kFoldFailure));
    }
    if (auto folded = window_minimize("main"); !folded) {
        spdlog::error("[fold_window_inner] minimize failed: {}", folded.error());
        return std::unexpected(std::string(kFoldFailure));
    }
    return {};
}

void start_unfolding_listener_inner() {
    auto window = window_hwnd("main");
    if (!window) {
        spdlog::error("[get_main_window] fail get main window");
        spdlog::error("[start_unfolding_listener_inner] fail get webview window: {}", kFoldFailure);
        return;
    }
    auto minimized = window_is_minimized("main");
    if (!minimized) {
        spdlog::error("[start_unfolding_listener_inner] window.is_minimized() failed: {}", minimized.error());
        return;
    }
    auto& s = folding();
    s.was_minimized = *minimized;
    s.main_minimized = *minimized;
    s.listening = *window;
    win::set_window_subclass(*window, &folding_subclass_proc, kFoldingSubclassId, 0);
}

bool main_window_minimized() { return folding().main_minimized; }

std::vector<std::string> hidden_popup_keys() {
    auto& s = folding();
    std::lock_guard lock(s.popups_mutex);
    return s.hidden_popups;
}

void reset_folding() {
    auto& s = folding();
    if (auto h = s.listening.exchange(0)) win::remove_window_subclass(h, &folding_subclass_proc, kFoldingSubclassId);
    s.was_minimized = false;
    s.main_minimized = false;
    std::lock_guard lock(s.popups_mutex);
    s.hidden_popups.clear();
}

} // namespace merivane::window
