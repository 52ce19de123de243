#include "support/task_threads.hpp"

#include <pthread.h>

#include <system_error>
#include <vector>

#include "support/panic.hpp"

namespace merivane {

TaskThreads::~TaskThreads() { stop(); }

void TaskThreads::join_finished(std::unique_lock<std::mutex>& lock) {
    std::vector<std::jthread> done;
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->finished) {
            done.push_back(std::move(it->thread));
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
    lock.unlock();
    for (auto& thread : done) thread.join(); // each has returned from its task
    lock.lock();
}

bool TaskThreads::run(std::move_only_function<void()> task, const char* name) {
    std::unique_lock lock(mutex_);
    join_finished(lock);
    if (stopped_) return false;
    auto& slot = tasks_.emplace_back();
    try {
        slot.thread = std::jthread([this, &slot, name, task = std::move(task)]() mutable {
            ::pthread_setname_np(::pthread_self(), name);
            task();
            task = nullptr; // what the task holds goes before the group is told it finished
            std::lock_guard done(mutex_);
            slot.finished = true;
        });
    } catch (const std::system_error&) {
        tasks_.pop_back();
        return false;
    }
    return true;
}

void TaskThreads::stop() {
    std::list<Task> tasks;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        tasks.swap(tasks_);
    }
    for (auto& t : tasks) {
        if (t.thread.get_id() == std::this_thread::get_id()) panic("a task group was stopped on one of its own threads");
        if (t.thread.joinable()) t.thread.join();
    }
}

std::size_t TaskThreads::running() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

} // namespace merivane
