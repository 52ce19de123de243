/*
 * Keeps one message queue per thread that asked for it. A reader finds its queue through its own
 * thread identity, a poster through the number, so the two maps change together under one mutex.
 * Each queue has a second mutex, never taken while the first is held, so a reader waiting for a
 * message does not hold up posts.
 */
#include "platform/win/thread_messages.hpp"

#include <condition_variable>
#include <deque>

namespace merivane::platform::win {

struct ThreadMessages::Queue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<ThreadMessage> messages;
};

std::uint32_t ThreadMessages::open_thread_queue() {
    std::lock_guard lock(mutex_);
    // The number moves on only when a queue is added: the first thread gets 0x2000, the second
    // 0x2001, and a thread that closes and reopens gets a new one.
    const auto [owner, added] = owners_.try_emplace(std::this_thread::get_id(), next_id_);
    if (added) queues_.emplace(next_id_++, std::make_shared<Queue>());
    return owner->second;
}

void ThreadMessages::close_thread_queue() {
    std::lock_guard lock(mutex_);
    auto owner = owners_.find(std::this_thread::get_id());
    if (owner == owners_.end()) return;
    queues_.erase(owner->second);
    owners_.erase(owner);
}

bool ThreadMessages::post_thread_message(std::uint32_t thread, std::uint32_t message, WParam wparam, LParam lparam) {
    // This shared pointer keeps the queue alive if its thread closes it between the lookup and the
    // push.
    std::shared_ptr<Queue> target;
    {
        std::lock_guard lock(mutex_);
        if (failing_posts_ > 0) {
            --failing_posts_;
            set_last_error(kErrorAccessDenied);
            return false;
        }
        auto it = queues_.find(thread);
        if (it == queues_.end()) {
            set_last_error(kErrorInvalidThreadId);
            return false;
        }
        target = it->second;
    }
    {
        std::lock_guard lock(target->mutex);
        target->messages.push_back({message, wparam, lparam});
    }
    target->cv.notify_one();
    return true;
}

std::shared_ptr<ThreadMessages::Queue> ThreadMessages::own_queue() {
    std::lock_guard lock(mutex_);
    auto owner = owners_.find(std::this_thread::get_id());
    if (owner == owners_.end()) return nullptr;
    return queues_.at(owner->second);
}

std::optional<ThreadMessage> ThreadMessages::get_message() {
    auto queue = own_queue();
    if (!queue) return std::nullopt;
    std::unique_lock lock(queue->mutex);
    queue->cv.wait(lock, [&] { return !queue->messages.empty(); });
    auto next = queue->messages.front();
    queue->messages.pop_front();
    // The quit message is already taken out, so a later call waits for whatever was posted after
    // it.
    if (next.message == kWmQuit) return std::nullopt;
    return next;
}

void ThreadMessages::fail_thread_posts(int count) {
    std::lock_guard lock(mutex_);
    failing_posts_ = count;
}

} // namespace merivane::platform::win
