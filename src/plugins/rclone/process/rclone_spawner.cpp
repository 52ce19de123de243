#include "plugins/rclone/process/rclone_spawner.hpp"

#include <pthread.h>

#include <future>

#include "support/panic.hpp"

namespace merivane::rclone {

Result<pid_t> RcloneLaunchThreads::spawn(const process::Launch& launch) {
    std::promise<Result<pid_t>> done;
    auto result = done.get_future();
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return fail("the rclone spawner has stopped: the program is stopping");
        if (!spawner_.joinable()) {
            try {
                spawner_ = std::jthread([this] { loop(); });
            } catch (const std::system_error& e) {
                return fail(Error::wrap("failed to start the rclone spawner", Error(e.what())));
            }
        }
        tasks_.push_back([&launch, &done] { done.set_value(process::spawn(launch)); });
    }
    ready_.notify_one();
    return result.get();
}

bool RcloneLaunchThreads::run_drain(std::move_only_function<void()> drain) {
    return drains_.run(std::move(drain), "rclone-stderr");
}

void RcloneLaunchThreads::stop() {
    std::jthread spawner;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        spawner = std::move(spawner_);
    }
    ready_.notify_all();
    if (spawner.joinable()) {
        if (spawner.get_id() == std::this_thread::get_id()) panic("the rclone spawner was stopped on its own thread");
        spawner.join();
    }
    drains_.stop();
    requests_.stop();
}

void RcloneLaunchThreads::loop() {
    pthread_setname_np(pthread_self(), "rclone-spawner");
    for (;;) {
        std::move_only_function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            // A spawn already queued is still made: its caller waits for the answer.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

} // namespace merivane::rclone
