#include "framework/main_loop.hpp"

namespace merivane::framework {

bool MainLoop::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            tasks_.push_back(std::move(task));
            wake_.notify_one();
            return true;
        }
    }
    // Dropped outside the lock: the task's destructor may post (e.g. an unreplied responder).
    task = nullptr;
    return false;
}

int MainLoop::run() {
    checker_.bind();
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return quit_code_.has_value() || !tasks_.empty(); });
            if (quit_code_) {
                int code = *quit_code_;
                quit_code_.reset();
                return code;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

void MainLoop::quit(int code) {
    std::lock_guard lock(mutex_);
    quit_code_ = code;
    wake_.notify_one();
}

void MainLoop::close() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
        // A loop still running ends: nothing can reach it any more.
        if (!quit_code_)
            quit_code_ = 0;
        wake_.notify_all();
    }
    dropped.clear();
}

} // namespace merivane::framework
