#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace merivane {

// Threads for one-off tasks of an owner that has no pool: each task runs on a thread of its own,
// which the group joins when it is stopped or destroyed. A finished task's thread is joined by the
// next run. Thread-safe. Stopping or destroying the group on one of its own threads is a panic:
// an owner whose task may hold the last reference to it keeps the group outside itself.
class TaskThreads {
public:
    TaskThreads() = default;
    ~TaskThreads();
    TaskThreads(const TaskThreads&) = delete;
    TaskThreads& operator=(const TaskThreads&) = delete;

    // Starts `task` on a new thread named `name` (at most 15 bytes); false once the group has
    // stopped or when no thread can be started (the task is then not run).
    bool run(std::move_only_function<void()> task, const char* name = "task");
    // Stops taking tasks and joins every thread; the tasks end on their own.
    void stop();
    // Threads started and not yet joined.
    std::size_t running() const;

private:
    struct Task {
        std::jthread thread;
        bool finished = false;
    };
    void join_finished(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::list<Task> tasks_;
    bool stopped_ = false;
};

} // namespace merivane
