#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace merivane::files {

// A counting semaphore whose waiters hold no thread: acquire() runs the task at once when a
// permit is free, else when one is released, in arrival order. The task must release() its
// permit when its work ends. Thread-safe; tasks run on the thread that frees their permit.
class PermitQueue {
public:
    explicit PermitQueue(std::size_t permits) : available_(permits) {}

    void acquire(std::move_only_function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            if (available_ == 0) {
                waiting_.push_back(std::move(task));
                return;
            }
            --available_;
        }
        task();
    }

    void release() {
        std::move_only_function<void()> next;
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) {
                ++available_;
                return;
            }
            next = std::move(waiting_.front());
            waiting_.pop_front();
        }
        next();
    }

    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_.size();
    }

private:
    mutable std::mutex mutex_;
    std::size_t available_;
    std::deque<std::move_only_function<void()>> waiting_;
};

} // namespace merivane::files
