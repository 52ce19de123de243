#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace merivane {

// Threads for one-off tasks of an owner that has no pool: each task runs on a thread of its own,
// which the group joins when it is stopped or destroyed. A finished task's thread is joined by the
// next run. Thread-safe. Stopping or destroying the group on one of its own threads is a panic:
// an owner whose task may hold the last reference to it keeps the group outside itself. A group
// whose tasks may wait on a peer without bound (the desktop's bus) is stopped with stop_until.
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
    // Stops taking tasks and waits until `deadline` for the running ones to end, joining each. A
    // thread still in its task then is let go, to end with it or with the process: its task must
    // own what it uses. False when one was let go.
    bool stop_until(std::chrono::steady_clock::time_point deadline);
    // Threads started and not yet joined.
    std::size_t running() const;

private:
    // What a thread tells when its task ended; shared with the threads, so that one let go finds it.
    struct Shared {
        std::mutex mutex;
        std::condition_variable ended;
    };
    struct Task {
        std::jthread thread;
        std::shared_ptr<bool> finished = std::make_shared<bool>(false); // under the shared mutex
    };
    void join_finished(std::unique_lock<std::mutex>& lock);

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::list<Task> tasks_; // under the shared mutex
    bool stopped_ = false;
};

} // namespace merivane
