#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ports/port_members.hpp"
#include "framework/window.hpp"
#include "platform/win/desktop.hpp"
#include "support/result.hpp"

namespace merivane::framework {
class AppCore;
class AppHandle;
}

namespace merivane::window {

enum class ShortcutAction;
enum class ShortcutKeyState;

// What the window group needs from outside the window area. One per window group, set whole at
// start-up (`window_environment_for`) or by a test; every member is set.
struct WindowEnvironment {
    static constexpr std::string_view host_name = "WindowEnvironment";
    // Runs a task on the main thread: at once when called there, otherwise posted to the event
    // loop. Fails when the loop cannot take it; a loop that closes drops the task unrun.
    std::function<Result<>(std::move_only_function<void()>)> run_on_main_thread;
    // Runs a short task on the runtime's workers.
    std::function<void(std::move_only_function<void()>)> spawn;
    // The framework's window records, by label.
    std::function<std::optional<framework::WindowInfo>(std::string_view)> find_window;
    // The native window the framework made for a window.
    std::function<Result<platform::win::Hwnd>(std::string_view)> native_window;
    // The framework's keyboard focus for a window (its record and its pages).
    std::function<Result<>(std::string_view)> focus_window;
    // Events to the pages.
    std::function<Result<>(const std::optional<std::string>&)> emit_window_activity;
    std::function<Result<>()> emit_fold;
    std::function<Result<>()> emit_unfold;
    std::function<Result<>(ShortcutAction, ShortcutKeyState)> emit_shortcut;
    // The browser layer's popups: hide all (their keys), show one again.
    std::function<std::vector<std::string>()> hide_all_popup_windows;
    std::function<void(const std::string& key, bool visible)> set_popup_windows_visible;
    // The application's local data folder (the do-not-disturb record lies there).
    std::function<Result<std::filesystem::path>()> local_data_folder;
    // Queues a blocking task (the do-not-disturb changes).
    std::function<void(std::move_only_function<void()>)> spawn_blocking;
};
MERIVANE_PORT_MEMBERS(WindowEnvironment, run_on_main_thread, spawn, find_window, native_window, focus_window,
                      emit_window_activity, emit_fold, emit_unfold, emit_shortcut, hide_all_popup_windows,
                      set_popup_windows_visible, local_data_folder, spawn_blocking)

// Where a window group keeps its environment; shared with the parts that outlive a call (the
// do-not-disturb controller). Thread-safe.
class WindowEnvironmentSlot {
public:
    // Sets the environment, which must be whole (a member left unset panics, naming it).
    void set(WindowEnvironment environment);
    // Takes the environment out again (a test's group that ends).
    void clear();
    // A copy of the current environment; none before it is set.
    std::optional<WindowEnvironment> get() const;
    // Sets the environment built on `app` when none is set yet: calls that come in while the
    // program still starts find the main thread already. Its local data folder is known once the
    // window group starts; until then it answers a failure.
    void ensure(const framework::AppHandle& app);

private:
    mutable std::mutex mutex_;
    std::optional<WindowEnvironment> environment_;
};

// The environment of the running program, built on its application handle. It holds the
// application weakly (the window group it goes into is the application's own state): once the
// application has ended, tasks are dropped and calls fail with "the application has ended".
WindowEnvironment window_environment_for(const framework::AppHandle& app,
                                         std::function<Result<std::filesystem::path>()> local_data_folder);

// An application reached without keeping it alive.
class WeakApp {
public:
    explicit WeakApp(const framework::AppHandle& app);
    std::optional<framework::AppHandle> lock() const;

private:
    std::weak_ptr<framework::AppCore> core_;
};

} // namespace merivane::window
