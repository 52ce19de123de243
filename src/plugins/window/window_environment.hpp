#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What the window group needs from outside the window area. One per window group, set at start-up
// (`window_environment_for`) or by a test; an empty member skips its step.
struct WindowEnvironment {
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

// Where a window group keeps its environment; shared with the parts that outlive a call (the
// do-not-disturb controller). Thread-safe.
class WindowEnvironmentSlot {
public:
    void set(WindowEnvironment environment);
    // A copy of the current environment (empty before it is set).
    WindowEnvironment get() const;
    // Sets the environment built on `app` when none is set yet: calls that come in while the
    // program still starts find the main thread already.
    void ensure(const framework::AppHandle& app);

private:
    mutable std::mutex mutex_;
    WindowEnvironment environment_;
};

// The environment of the running program, built on its application handle. It holds the
// application weakly (the window group it goes into is the application's own state): once the
// application has ended, tasks are dropped and calls fail with "the application has ended".
WindowEnvironment window_environment_for(const framework::AppHandle& app);

// An application reached without keeping it alive.
class WeakApp {
public:
    explicit WeakApp(const framework::AppHandle& app);
    std::optional<framework::AppHandle> lock() const;

private:
    std::weak_ptr<framework::AppCore> core_;
};

} // namespace merivane::window
