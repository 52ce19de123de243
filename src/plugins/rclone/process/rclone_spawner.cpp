#include "plugins/rclone/process/rclone_spawner.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace merivane::rclone {
namespace {

class SpawnerThread {
public:
    void run(std::move_only_function<void()> task) {
        std::lock_guard lock(mutex_);
        if (!started_) {
            // Never joined: it must outlive every daemon, that is the program.
            std::thread([this] { loop(); }).detach();
            started_ = true;
        }
        tasks_.push_back(std::move(task));
        ready_.notify_one();
    }

private:
    void loop() {
        pthread_setname_np(pthread_self(), "rclone-spawner");
        for (;;) {
            std::move_only_function<void()> task;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::move_only_function<void()>> tasks_;
    bool started_ = false;
};

SpawnerThread& spawner() {
    // Process-wide and never destroyed: its thread may still run at exit.
    static auto* instance = new SpawnerThread();
    return *instance;
}

} // namespace

Result<pid_t> spawn_from_spawner_thread(const process::Launch& launch) {
    std::promise<Result<pid_t>> done;
    auto result = done.get_future();
    spawner().run([&launch, &done] { done.set_value(process::spawn(launch)); });
    return result.get();
}

} // namespace merivane::rclone
