#include "platform/win/thread_messages.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace merivane::platform::win {

namespace {

struct ThreadQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<ThreadMessage> messages;
};

struct ThreadQueues {
    std::mutex mutex;
    std::map<std::uint32_t, std::shared_ptr<ThreadQueue>> queues;
    std::uint32_t next_id = 0x2000;
    int failing_posts = 0;
};

ThreadQueues& thread_queues() {
    static ThreadQueues queues;
    return queues;
}

// The calling thread's id and queue; the queue goes away with the thread.
struct OwnQueue {
    std::uint32_t id = 0;
    std::shared_ptr<ThreadQueue> queue;
    ~OwnQueue() { close(); }
    void close() {
        if (!queue) return;
        auto& q = thread_queues();
        std::lock_guard lock(q.mutex);
        q.queues.erase(id);
        queue.reset();
    }
};
thread_local OwnQueue t_own_queue;

} // namespace

std::uint32_t open_thread_queue() {
    if (t_own_queue.queue) return t_own_queue.id;
    auto& q = thread_queues();
    std::lock_guard lock(q.mutex);
    t_own_queue.id = q.next_id++;
    t_own_queue.queue = std::make_shared<ThreadQueue>();
    q.queues.emplace(t_own_queue.id, t_own_queue.queue);
    return t_own_queue.id;
}

void close_thread_queue() { t_own_queue.close(); }

bool post_thread_message(std::uint32_t thread, std::uint32_t message, WParam wparam, LParam lparam) {
    std::shared_ptr<ThreadQueue> target;
    {
        auto& q = thread_queues();
        std::lock_guard lock(q.mutex);
        if (q.failing_posts > 0) {
            --q.failing_posts;
            set_last_error(kErrorAccessDenied);
            return false;
        }
        auto it = q.queues.find(thread);
        if (it == q.queues.end()) {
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

std::optional<ThreadMessage> get_message() {
    auto queue = t_own_queue.queue;
    if (!queue) return std::nullopt;
    std::unique_lock lock(queue->mutex);
    queue->cv.wait(lock, [&] { return !queue->messages.empty(); });
    auto next = queue->messages.front();
    queue->messages.pop_front();
    if (next.message == kWmQuit) return std::nullopt;
    return next;
}

namespace stand_in {
void fail_thread_posts(int count) {
    auto& q = thread_queues();
    std::lock_guard lock(q.mutex);
    q.failing_posts = count;
}
} // namespace stand_in

} // namespace merivane::platform::win
