#include "framework/async_mutex.hpp"

#include <future>

namespace merivane::framework {

void AsyncMutex::lock_async(std::move_only_function<void(Guard)> then) {
    {
        std::lock_guard lock(mutex_);
        if (held_) {
            waiting_.push_back(std::move(then));
            return;
        }
        held_ = true;
    }
    then(Guard(shared_from_this()));
}

AsyncMutex::Guard AsyncMutex::lock() {
    std::promise<Guard> granted;
    auto future = granted.get_future();
    lock_async([&granted](Guard guard) { granted.set_value(std::move(guard)); });
    return future.get();
}

AsyncMutex::Guard AsyncMutex::try_lock() {
    std::lock_guard lock(mutex_);
    if (held_) return Guard();
    held_ = true;
    return Guard(shared_from_this());
}

void AsyncMutex::unlock() {
    std::move_only_function<void(Guard)> next;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            held_ = false;
            return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    // The permit passes straight to the next waiter: `held_` stays set.
    next(Guard(shared_from_this()));
}

} // namespace merivane::framework
