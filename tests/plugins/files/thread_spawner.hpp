/*
 * Hands out a callable that starts one std::thread per task and keeps it for join().
 */
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace merivane::files::testing {

// Runs each task on its own thread; joins them all when destroyed.
class ThreadSpawner {
public:
    ~ThreadSpawner() { join(); }
    std::function<void(std::move_only_function<void()>)> spawner() {
        return [this](std::move_only_function<void()> task) {
            std::lock_guard lock(mutex_);
            threads_.emplace_back([t = std::move(task)]() mutable { t(); });
        };
    }
    // Joins without holding the mutex, since a running task may spawn another, which needs it. The
    // loop repeats until a round finds no threads, and so catches those late ones.
    void join() {
        for (;;) {
            std::vector<std::thread> threads;
            {
                std::lock_guard lock(mutex_);
                threads.swap(threads_);
            }
            if (threads.empty()) return;
            for (auto& t : threads) t.join();
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

} // namespace merivane::files::testing
