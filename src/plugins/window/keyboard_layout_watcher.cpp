#include "plugins/window/keyboard_layout_watcher.hpp"

#include <pthread.h>

#include "framework/app_handle.hpp"

namespace merivane::window {

KeyboardLayoutWatcher::KeyboardLayoutWatcher(std::function<void(std::stop_token stop)> task)
    : thread_([task = std::move(task)](std::stop_token stop) {
          pthread_setname_np(pthread_self(), "keyboard-layout");
          task(std::move(stop));
      }) {}

KeyboardLayoutWatcher::~KeyboardLayoutWatcher() { stop(); }

void KeyboardLayoutWatcher::stop() {
    thread_.request_stop();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void start_keyboard_layout_watcher(const framework::AppHandle& app,
                                   std::function<void(std::stop_token stop)> task) {
    bool made = false;
    auto watcher = app.state_or_manage<KeyboardLayoutWatcher>([&] {
        made = true;
        return std::make_shared<KeyboardLayoutWatcher>(std::move(task));
    });
    if (!made) return;
    app.add_stop_step("keyboard layout watcher", [weak = std::weak_ptr<KeyboardLayoutWatcher>(watcher)] {
        if (auto held = weak.lock()) held->stop();
    });
}

} // namespace merivane::window
