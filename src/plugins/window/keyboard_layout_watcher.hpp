#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

namespace merivane::window {

// The keyboard-layout watcher's running flag and task. The watcher clears its task when it ends.
std::atomic<bool>& keyboard_layout_watcher_running();

// Starts the watcher's task (once). The task runs until the running flag is cleared.
void start_keyboard_layout_watcher(std::function<void(const std::atomic<bool>& running)> task);

// Clears the running flag and waits for the task if it was started; returns at once otherwise.
void stop_keyboard_layout_watcher();

} // namespace merivane::window
