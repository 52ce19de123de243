/*
 * Keeps one list entry per thread under a shared mutex. Each run first reaps the entries whose
 * flag is set, then starts a thread that raises its own flag when its task is done; a stop closes
 * the group, takes the whole list and joins it. Joins happen with the mutex released, because a
 * thread needs it to report its end.
 */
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
        if (*it->finished) {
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
    std::unique_lock lock(shared_->mutex);
    join_finished(lock);
    // Read after the reaping, which let the lock go and may have let a stop in; a thread added
    // after that stop would escape its joins.
    if (stopped_) return false;
    auto& slot = tasks_.emplace_back();
    try {
        // The thread holds its own shared pointers to the mutex and flag, so they outlive the
        // group if it is detached. The name is a bare pointer and must stay valid until the thread
        // reads it.
        slot.thread = std::jthread([shared = shared_, finished = slot.finished, name, task = std::move(task)]() mutable {
            ::pthread_setname_np(::pthread_self(), name);
            task();
            task = nullptr; // what the task holds goes before the group is told it finished
            std::lock_guard done(shared->mutex);
            *finished = true;
            shared->ended.notify_all();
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
        std::lock_guard lock(shared_->mutex);
        stopped_ = true;
        tasks.swap(tasks_);
    }
    for (auto& t : tasks) {
        if (t.thread.get_id() == std::this_thread::get_id()) panic("a task group was stopped on one of its own threads");
        if (t.thread.joinable()) t.thread.join();
    }
}

bool TaskThreads::stop_until(std::chrono::steady_clock::time_point deadline) {
    std::list<Task> tasks;
    {
        std::unique_lock lock(shared_->mutex);
        stopped_ = true;
        shared_->ended.wait_until(lock, deadline, [this] {
            for (const auto& t : tasks_)
                if (!*t.finished) return false;
            return true;
        });
        tasks.swap(tasks_);
        for (auto& t : tasks) {
            if (t.thread.get_id() == std::this_thread::get_id()) panic("a task group was stopped on one of its own threads");
            // The mutex is held, so the flag cannot change between this look and the detach.
            if (!*t.finished) t.thread.detach(); // it holds only what it owns and the shared record
        }
    }
    bool all = true;
    for (auto& t : tasks) {
        if (t.thread.joinable()) t.thread.join();
        else all = false;
    }
    return all;
}

std::size_t TaskThreads::running() const {
    std::lock_guard lock(shared_->mutex);
    return tasks_.size();
}

} // namespace merivane
