#include "plugins/window/window_group.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

#include "framework/app_handle.hpp"
#include "plugins/window/decoration/backdrop.hpp"
#include "plugins/window/decoration/corner_mask.hpp"
#include "framework/runtime.hpp"
#include "plugins/window/do_not_disturb/controller.hpp"
#include "plugins/window/focus_restore/focus_restore.hpp"
#include "plugins/window/folding/folding.hpp"
#include "plugins/window/native_windows.hpp"
#include "plugins/window/shortcuts/shortcuts.hpp"
#include "plugins/window/window_environment.hpp"
#include "plugins/window/zorder/zorder.hpp"

namespace merivane::window {

namespace win = platform::win;

namespace {

std::mutex& dpi_follower_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::function<void(const std::string&, std::uint64_t)>& dpi_follower() {
    static std::function<void(const std::string&, std::uint64_t)> follower;
    return follower;
}

} // namespace

void set_dpi_change_follower(std::function<void(const std::string& label, std::uint64_t window)> follower) {
    std::lock_guard lock(dpi_follower_mutex());
    dpi_follower() = std::move(follower);
}

void start_window_group(const framework::AppHandle& app,
                        std::function<Result<std::filesystem::path>()> local_data_folder) {
    auto env = window_environment_for(app);
    env.local_data_folder = std::move(local_data_folder);
    set_window_environment(std::move(env));
    decoration::set_ui_poster(
        [app](std::move_only_function<void()> task) { app.post(std::move(task)); },
        [app](std::chrono::milliseconds delay, std::move_only_function<void()> task) {
            app.runtime().after(delay, [app, task = std::move(task)]() mutable { app.post(std::move(task)); });
            return true;
        });
    zorder_set_callbacks({.window_moved = [](Hwnd window) { decoration::window_moved(window); },
                          .move_loop_entered = [](Hwnd) { decoration::move_loop_entered(); },
                          .move_loop_left = [](Hwnd) { decoration::move_loop_left(); },
                          .reapply_view_geometry_after_dpi = [](const std::string& label, Hwnd window) {
                              std::function<void(const std::string&, std::uint64_t)> follower;
                              {
                                  std::lock_guard lock(dpi_follower_mutex());
                                  follower = dpi_follower();
                              }
                              if (follower) follower(label, static_cast<std::uint64_t>(window));
                          }});
    auto main = window_hwnd("main");
    if (!main) {
        spdlog::error("setup: main hwnd unavailable, zorder disabled: {}", main.error());
    } else {
        zorder_init("main", *main);
        install_focus_restore(*main);
    }
    start_unfolding_listener_inner();
}

void start_do_not_disturb(const framework::AppHandle& app) {
    // On the blocking pool: a stop that drops it unrun loses nothing, the first change runs it.
    app.runtime().spawn_blocking([] { recover_do_not_disturb_state(); });
    auto main = app.window("main");
    const bool fullscreen = !main || main->fullscreen;
    set_display_mode(DisplayModeChange{fullscreen ? DisplayMode::Fullscreen : DisplayMode::Windowed});
}

void show_main_window() {
    auto main = window_hwnd("main");
    if (!main) return;
    win::show_window(*main, win::kSwShow);
}

void start_shortcuts() { shortcuts_install_foreground_hook(); }

} // namespace merivane::window
