#pragma once

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <spdlog/spdlog.h>

// A worker thread of a notification kind, fed by an unbounded queue: items are handled one at a
// time in arrival order, each finished before the next is taken. Sending never blocks. The
// thread lives as long as the process; the queue's state is shared with it, so a late send after
// the owner is gone is safe.
namespace merivane::notifications {

template <class Item>
class KindWorker {
public:
    KindWorker(std::string thread_name, std::function<void(Item&)> handle) : shared_(std::make_shared<Shared>()) {
        std::thread([shared = shared_, name = std::move(thread_name), handle = std::move(handle)]() mutable {
            ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
            for (;;) {
                Item item;
                {
                    std::unique_lock lock(shared->mutex);
                    shared->wake.wait(lock, [&] { return !shared->items.empty(); });
                    item = std::move(shared->items.front());
                    shared->items.pop_front();
                }
                try {
                    handle(item);
                } catch (const std::exception& e) {
                    spdlog::warn("[{}] item dropped: {}", name, e.what());
                }
            }
        }).detach();
    }

    // Queues `item`; false when the worker can take no more.
    bool send(Item item) {
        {
            std::lock_guard lock(shared_->mutex);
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
    };
    std::shared_ptr<Shared> shared_;
};

} // namespace merivane::notifications
