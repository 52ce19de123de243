#include "plugins/window/keyboard_layout_watcher.hpp"

#include <thread>

namespace merivane::window {

namespace {
std::mutex g_mutex;
std::optional<std::thread> g_task;
} // namespace

std::atomic<bool>& keyboard_layout_watcher_running() {
    static std::atomic<bool> running{false};
    return running;
}

void start_keyboard_layout_watcher(std::function<void(const std::atomic<bool>& running)> task) {
    std::lock_guard lock(g_mutex);
    if (g_task) return;
    keyboard_layout_watcher_running().store(true);
    g_task.emplace([task = std::move(task)] { task(keyboard_layout_watcher_running()); });
}

void stop_keyboard_layout_watcher() {
    keyboard_layout_watcher_running().store(false);
    std::optional<std::thread> task;
    {
        std::lock_guard lock(g_mutex);
        task = std::move(g_task);
        g_task.reset();
    }
    if (task && task->joinable()) task->join();
}

} // namespace merivane::window
