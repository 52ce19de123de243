#include "plugins/window/window_group.hpp"

#include "plugins/window/activity/activity.hpp"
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
#include "support/log.hpp"

namespace merivane::window {

namespace win = platform::win;

namespace {

// The install's; a bare shell in tests has none and gets one of its own.
std::shared_ptr<DoNotDisturb> do_not_disturb(const framework::AppHandle& app) {
    return app.state_or_manage<DoNotDisturb>([&] {
        return std::make_shared<DoNotDisturb>(NotificationAccess{.environment = window_group(app)->environment});
    });
}

} // namespace

WindowGroup::WindowGroup() : decoration(gdi) {}

WindowGroup::~WindowGroup() {
    std::vector<win::HookHandle> hooks;
    {
        std::lock_guard lock(hooks_mutex_);
        hooks.swap(hooks_);
    }
    for (auto hook : hooks) win::unhook_win_event(hook);
    zorder_reset(*this);
}

void WindowGroup::keep_hook(win::HookHandle hook) {
    std::lock_guard lock(hooks_mutex_);
    hooks_.push_back(hook);
}

std::shared_ptr<WindowGroup> window_group(const framework::AppHandle& app) {
    return app.state_or_manage<WindowGroup>([] { return std::make_shared<WindowGroup>(); });
}

void DpiChangeFollower::set(Follower follower) {
    std::lock_guard lock(mutex_);
    follower_ = std::move(follower);
}

void DpiChangeFollower::tell(const std::string& label, std::uint64_t window) const {
    Follower follower;
    {
        std::lock_guard lock(mutex_);
        follower = follower_;
    }
    if (follower) follower(label, window);
}

void start_window_group(const framework::AppHandle& app,
                        std::function<Result<std::filesystem::path>()> local_data_folder) {
    auto group = window_group(app);
    auto& g = *group;
    g.main_thread.assert_on_owner_or_bind("start_window_group");
    g.environment->set(window_environment_for(app, std::move(local_data_folder)));
    // The posters hold the application weakly: the group is its state.
    const WeakApp weak(app);
    decoration::set_main_poster(
        g.decoration,
        [weak](std::move_only_function<void()> task) {
            if (auto live = weak.lock()) live->post(std::move(task));
        },
        [weak](std::chrono::milliseconds delay, std::move_only_function<void()> task) {
            auto live = weak.lock();
            if (!live) return false;
            live->runtime().after(delay, [weak, task = std::move(task)]() mutable {
                if (auto again = weak.lock()) again->post(std::move(task));
            });
            return true;
        });
    zorder_set_callbacks(g, {.on_window_moved = [&g](Hwnd window) { decoration::window_moved(g.decoration, window); },
                          .on_move_loop_entered = [&g](Hwnd) { decoration::move_loop_entered(g.decoration); },
                          .on_move_loop_left = [&g](Hwnd) { decoration::move_loop_left(g.decoration); },
                          .on_dpi_changed =
                              [dpi = std::weak_ptr<DpiChangeFollower>(app.state<DpiChangeFollower>())](
                                  const std::string& label, Hwnd window) {
                                  if (auto follower = dpi.lock()) follower->tell(label, static_cast<std::uint64_t>(window));
                              }});
    auto main = window_hwnd(g, "main");
    if (!main) {
        log::error("setup: main hwnd unavailable, zorder disabled: {}", main.error());
    } else {
        zorder_init(g, "main", *main);
        // The install's; a bare shell in tests has none and gets one of its own.
        app.state_or_manage<FocusRestore>([] { return std::make_shared<FocusRestore>(); })->install(*main);
    }
    app.state_or_manage<Folding>([&] { return std::make_shared<Folding>(do_not_disturb(app), group); })
        ->start_unfolding_listener_inner();
}

void start_do_not_disturb(const framework::AppHandle& app) {
    // On the blocking pool: a stop that drops it unrun loses nothing, the first change runs it.
    auto dnd = do_not_disturb(app);
    app.runtime().spawn_blocking([dnd] { dnd->recover_state(); });
    auto main = app.window("main");
    const bool fullscreen = !main || main->fullscreen;
    dnd->set_display_mode(DisplayModeChange{fullscreen ? DisplayMode::Fullscreen : DisplayMode::Windowed});
}

void show_main_window(const framework::AppHandle& app) {
    auto main = window_hwnd(*window_group(app), "main");
    if (!main) return;
    win::show_window(*main, win::kSwShow);
}

void start_shortcuts(const framework::AppHandle& app) { shortcuts_install_foreground_hook(*window_group(app)); }

void start_window_activity(const framework::AppHandle& app) { start_window_activity(*window_group(app)); }

} // namespace merivane::window
