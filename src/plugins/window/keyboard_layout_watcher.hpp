#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace merivane::framework {
class AppHandle;
}

namespace merivane::window {

// The keyboard-layout watcher: a task on a thread of its own that runs until its running flag is
// cleared. stop() (and the destructor) clears the flag and joins the thread.
class KeyboardLayoutWatcher {
public:
    explicit KeyboardLayoutWatcher(std::function<void(const std::atomic<bool>& running)> task);
    ~KeyboardLayoutWatcher();
    KeyboardLayoutWatcher(const KeyboardLayoutWatcher&) = delete;
    KeyboardLayoutWatcher& operator=(const KeyboardLayoutWatcher&) = delete;
    void stop();

private:
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// Starts the watcher once per application: its state, stopped by the application's stop.
void start_keyboard_layout_watcher(const framework::AppHandle& app,
                                   std::function<void(const std::atomic<bool>& running)> task);

} // namespace merivane::window
