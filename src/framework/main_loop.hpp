#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "framework/thread_checker.hpp"

namespace merivane::framework {

// The main thread's task queue. post() is thread-safe; run() binds the calling thread as the main
// thread and runs tasks in posting order until quit() is called. Tasks left after the loop has
// ended are dropped when the loop is closed.
class MainLoop {
public:
    using Task = std::move_only_function<void()>;

    // Queues a task and answers true; once the loop has been closed, drops it at once and answers false.
    bool post(Task task);
    // Runs tasks until quit; returns the quit code.
    int run();
    // Makes run() return the code after the task that is running now.
    void quit(int code);
    // Refuses further tasks and drops the queued ones (outside the lock, so their destructors may
    // post); a loop still running then returns (code 0 unless quit gave one).
    void close();

    bool on_main_thread() const { return checker_.on_owner_thread(); }
    const ThreadChecker& checker() const { return checker_; }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    std::optional<int> quit_code_;
    bool closed_ = false;
    ThreadChecker checker_;
};

} // namespace merivane::framework
