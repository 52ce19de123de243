#pragma once

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/log.hpp"
#include "support/panic.hpp"

// A worker thread of a notification kind, fed by an unbounded queue: items are handled one at a
// time in arrival order, each finished before the next is taken. Sending never blocks. The
// stop (and at the latest the destructor) lets the item in hand finish, drops the rest and joins the
// thread (never on its own thread: a panic); the queue's state is shared with the thread.
namespace merivane::notifications {

template <class Item>
class KindWorker {
public:
    KindWorker(std::string thread_name, std::function<void(Item&)> handle) : shared_(std::make_shared<Shared>()) {
        thread_ = std::jthread([shared = shared_, name = std::move(thread_name), handle = std::move(handle)]() mutable {
            ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
            for (;;) {
                Item item;
                {
                    std::unique_lock lock(shared->mutex);
                    shared->wake.wait(lock, [&] { return shared->stopping || !shared->items.empty(); });
                    if (shared->stopping) return;
                    item = std::move(shared->items.front());
                    shared->items.pop_front();
                }
                try {
                    handle(item);
                } catch (const std::exception& e) {
                    log::warn("[{}] item dropped: {}", name, e.what());
                }
            }
        });
    }
    ~KindWorker() { stop(); }
    // Ends the thread as above; sending then fails. Idempotent.
    void stop() {
        std::deque<Item> dropped;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->stopping = true;
            dropped.swap(shared_->items);
        }
        shared_->wake.notify_all();
        if (!thread_.joinable()) return;
        if (thread_.get_id() == std::this_thread::get_id()) panic("a notification kind worker was stopped on its own thread");
        thread_.join();
    }
    KindWorker(const KindWorker&) = delete;
    KindWorker& operator=(const KindWorker&) = delete;

    // Queues `item`; false when the worker can take no more.
    bool send(Item item) {
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->stopping) return false;
            shared_->items.push_back(std::move(item));
        }
        shared_->wake.notify_one();
        return true;
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Item> items;
        bool stopping = false;
    };
    std::shared_ptr<Shared> shared_;
    std::jthread thread_;
};

} // namespace merivane::notifications
