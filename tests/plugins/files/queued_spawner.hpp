#pragma once

#include <deque>
#include <functional>

#include "plugins/files/blocking_spawner.hpp"

namespace merivane::files::testing {

// Holds the tasks a service spawns until the test runs them, in order.
struct QueuedSpawner {
    std::deque<std::move_only_function<void()>> tasks;
    BlockingSpawner spawner() {
        return [this](std::move_only_function<void()> t) { tasks.push_back(std::move(t)); };
    }
    void run_all() {
        while (!tasks.empty()) {
            auto t = std::move(tasks.front());
            tasks.pop_front();
            t();
        }
    }
};

} // namespace merivane::files::testing
