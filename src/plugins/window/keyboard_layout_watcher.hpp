#pragma once

#include <functional>
#include <stop_token>
#include <thread>

namespace merivane::framework {
class AppHandle;
}

namespace merivane::window {

// The keyboard-layout watcher: a task on a thread of its own that runs until its stop is requested
// (the task waits on the token, never polls it). stop() (and the destructor) requests the stop and
// joins the thread.
class KeyboardLayoutWatcher {
public:
    explicit KeyboardLayoutWatcher(std::function<void(std::stop_token stop)> task);
    ~KeyboardLayoutWatcher();
    KeyboardLayoutWatcher(const KeyboardLayoutWatcher&) = delete;
    KeyboardLayoutWatcher& operator=(const KeyboardLayoutWatcher&) = delete;
    void stop();

private:
    std::jthread thread_;
};

// Starts the watcher once per application: its state, stopped by the application's stop.
void start_keyboard_layout_watcher(const framework::AppHandle& app,
                                   std::function<void(std::stop_token stop)> task);

} // namespace merivane::window
