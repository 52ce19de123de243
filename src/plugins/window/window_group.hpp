#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "support/result.hpp"

namespace merivane::framework {
class AppHandle;
}

// Start-up of the window group, from the setup hook on the main thread.
namespace merivane::window {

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

// The environment, the z-order manager with the root "main", the focus restore and the folding
// listener (the install's states, or the application's own when it has none). The application's `DpiChangeFollower`, if managed, is told of DPI changes while it
// lives. Without a main window the z-order manager stays off (logged).
void start_window_group(const framework::AppHandle& app,
                        std::function<Result<std::filesystem::path>()> local_data_folder);
// Recovers an earlier run's do-not-disturb setting and gives the controller the main window's
// full-screen state (a missing main window counts as full screen).
void start_do_not_disturb(const framework::AppHandle& app);
// Shows the main window's native window and gives it the foreground, as the framework's record now says.
void show_main_window();
// The foreground hook of the global shortcuts, which registers them while the program is in front.
void start_shortcuts();

} // namespace merivane::window
