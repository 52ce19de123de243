#pragma once

#include <atomic>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/thread_checker.hpp"
#include "platform/drawing/gdi.hpp"
#include "platform/win/desktop.hpp"
#include "platform/win/hotkeys.hpp"
#include "plugins/window/decoration/corner_mask_state.hpp"
#include "plugins/window/window_environment.hpp"
#include "plugins/window/zorder/zorder.hpp"
#include "support/result.hpp"
#include "types/events/window_activity.hpp"

namespace merivane::framework {
class AppHandle;
}

// Start-up of the window group, from the setup hook on the main thread.
namespace merivane::window {

using platform::win::Hwnd;

// Told, on the main thread, when a registered native window processed a DPI change: its label
// and handle. One follower; a later one replaces it. Managed state of the window group's install,
// set through its `NativeChildWindows` port. Thread-safe.
class DpiChangeFollower {
public:
    using Follower = std::function<void(const std::string& label, std::uint64_t window)>;
    void set(Follower follower);
    // Runs the follower, if any, outside the lock.
    void tell(const std::string& label, std::uint64_t window) const;

private:
    mutable std::mutex mutex_;
    Follower follower_;
};

// Which window is attached to which, and the native top-level windows of browser views.
struct WindowRegistries {
    struct Attached {
        std::string parent;
        std::int32_t layer = 0;
        std::uint64_t sequence = 0;
    };
    struct NativeChild {
        std::string parent;
        Hwnd window = 0;
    };
    std::shared_mutex attached_lock;
    std::map<std::string, Attached, std::less<>> attached;
    std::atomic<std::uint64_t> activation{1};
    std::shared_mutex native_lock;
    std::map<std::string, NativeChild, std::less<>> native;
    // Readers take the current snapshot; writers swap in a whole new set.
    std::atomic<std::shared_ptr<const std::set<std::uint32_t>>> managed{std::make_shared<const std::set<std::uint32_t>>()};
};

// Native windows a test bound to labels.
struct NativeBindings {
    std::mutex mutex;
    std::map<std::string, Hwnd, std::less<>> windows;
};

// The z-order manager's bookkeeping.
struct ZOrderState {
    struct LastApplied {
        std::optional<Hwnd> raised_root;
        std::vector<std::pair<std::string, Hwnd>> order;
    };
    std::mutex mutex;
    std::optional<std::string> root;
    std::map<std::string, Hwnd, std::less<>> windows_by_label;
    std::map<Hwnd, std::string> labels_by_window;
    std::map<Hwnd, std::pair<std::int32_t, std::int32_t>> last_position;
    LastApplied last_applied;
    std::optional<std::uint64_t> last_reassert;
    std::uint32_t restore_countdown = 0;
    std::uint32_t foreground_countdown = 0;
    std::uint32_t native_countdown = 0;
    bool root_minimized = false;
    bool reasserting = false;
    ZOrderCallbacks callbacks;
};

// What the global shortcuts decide on.
struct ShortcutFlags {
    std::atomic<bool> foreground_is_own{false};
    std::atomic<bool> main_minimized{false};
    std::atomic<bool> active{false};
};

// The window-activity tracking: its refresh lock and the last reported label.
struct ActivityState {
    std::mutex refresh;
    types::events::ActiveWindowLabelSlot slot;
};

// The window group of one application: its environment, the attach and native-child registries,
// the native window bindings, the z-order manager, the global shortcuts with their hot-key table,
// the window activity and the corner decoration with the drawing it uses. Made by the install
// (or by a test) and handed to every operation; the foreground hooks and window procedures it
// installs reach it through their closures and reference data. Destroying it takes its hooks,
// subclasses and hot keys off the desktop. Thread-safety per member, as each operation says.
class WindowGroup {
public:
    WindowGroup();
    WindowGroup(const WindowGroup&) = delete;
    WindowGroup& operator=(const WindowGroup&) = delete;
    ~WindowGroup();

    // A copy of the current environment; none before it is set.
    std::optional<WindowEnvironment> env() const { return environment->get(); }

    std::shared_ptr<WindowEnvironmentSlot> environment = std::make_shared<WindowEnvironmentSlot>();
    WindowRegistries registries;
    NativeBindings bindings;
    ZOrderState zorder;
    ShortcutFlags shortcuts;
    platform::win::HotKeys hot_keys;
    ActivityState activity;
    platform::drawing::Gdi gdi;
    decoration::detail::DecorationState decoration;

    // The main thread of tracking, hook installs, activation and the saved state: bound by the
    // first of them. What hooks and subclasses run is left unchecked: the desktop calls them on the
    // thread that caused the message.
    framework::ThreadChecker main_thread;

    // The foreground hooks this group installed, taken off when it goes.
    void keep_hook(platform::win::HookHandle hook);

private:
    std::mutex hooks_mutex_;
    std::vector<platform::win::HookHandle> hooks_;
};

// The environment, the z-order manager with the root "main", the focus restore and the folding
// listener (the install's states, or the application's own when it has none). The application's `DpiChangeFollower`, if managed, is told of DPI changes while it
// lives. Without a main window the z-order manager stays off (logged).
void start_window_group(const framework::AppHandle& app,
                        std::function<Result<std::filesystem::path>()> local_data_folder);
// Recovers an earlier run's do-not-disturb setting and gives the controller the main window's
// full-screen state (a missing main window counts as full screen).
void start_do_not_disturb(const framework::AppHandle& app);
// Shows the main window's native window and gives it the foreground, as the framework's record now says.
void show_main_window(const framework::AppHandle& app);
// The foreground hook of the global shortcuts, which registers them while the program is in front.
void start_shortcuts(const framework::AppHandle& app);
// The window activity tracking's hook and first report.
void start_window_activity(const framework::AppHandle& app);

// The application's window group (the install's; a bare shell in tests gets one of its own).
std::shared_ptr<WindowGroup> window_group(const framework::AppHandle& app);

} // namespace merivane::window
