#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "support/threads/spin_until.hpp"
#include "support/threads/wake_word.hpp"

namespace merivane::db {

enum class SendStatus { sent, full, closed };
enum class ReceiveStatus { value, timeout, closed };

// A bounded multi-producer, single-consumer queue. The queue is open while the receiver exists and
// at least one sender exists; `receive` returns nothing once it is closed and drained. Senders are
// copyable; the last one going away closes the queue for the receiver.
template <class T>
class BoundedQueue {
    struct Shared {
        std::mutex mutex;
        // Moved on when a value arrives for a receiver that sleeps (or the last sender goes);
        // `receiver_sleeping` says whether one does, under the mutex.
        WakeWord arrived;
        bool receiver_sleeping = false;
        std::condition_variable not_full;
        std::deque<T> items;
        std::atomic<std::size_t> queued{0}; // items.size(), readable without the mutex
        std::size_t capacity = 0;
        std::size_t senders = 0;
        bool receiver_alive = true;
    };

public:
    class Sender {
    public:
        Sender() = default;
        Sender(const Sender& other) : shared_(other.shared_) { attach(); }
        Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
        Sender& operator=(Sender other) {
            detach();
            shared_ = std::move(other.shared_);
            return *this;
        }
        ~Sender() { detach(); }

        // Offers without waiting; the value is dropped unless it was sent.
        SendStatus try_send(T value) {
            if (!shared_) return SendStatus::closed;
            bool wake = false;
            {
                std::lock_guard lock(shared_->mutex);
                if (!shared_->receiver_alive) return SendStatus::closed;
                if (shared_->items.size() >= shared_->capacity) return SendStatus::full;
                shared_->items.push_back(std::move(value));
                shared_->queued.store(shared_->items.size(), std::memory_order_release);
                wake = std::exchange(shared_->receiver_sleeping, false);
            }
            if (wake) shared_->arrived.bump_and_wake(1);
            return SendStatus::sent;
        }

        // Waits for room; fails only when the receiver is gone.
        SendStatus send(T value) {
            if (!shared_) return SendStatus::closed;
            bool wake = false;
            {
                std::unique_lock lock(shared_->mutex);
                shared_->not_full.wait(lock, [&] {
                    return !shared_->receiver_alive || shared_->items.size() < shared_->capacity;
                });
                if (!shared_->receiver_alive) return SendStatus::closed;
                shared_->items.push_back(std::move(value));
                shared_->queued.store(shared_->items.size(), std::memory_order_release);
                wake = std::exchange(shared_->receiver_sleeping, false);
            }
            if (wake) shared_->arrived.bump_and_wake(1);
            return SendStatus::sent;
        }

    private:
        friend class BoundedQueue;
        explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { attach(); }
        void attach() {
            if (!shared_) return;
            std::lock_guard lock(shared_->mutex);
            ++shared_->senders;
        }
        void detach() {
            if (!shared_) return;
            bool wake = false;
            {
                std::lock_guard lock(shared_->mutex);
                if (--shared_->senders == 0) wake = std::exchange(shared_->receiver_sleeping, false);
            }
            if (wake) shared_->arrived.bump_and_wake();
            shared_.reset();
        }
        std::shared_ptr<Shared> shared_;
    };

    class Receiver {
    public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) noexcept = default;
        ~Receiver() { close(); }

        // Watches for a queued value until `deadline` without sleeping, yielding the core between
        // looks; true when one is queued. A receiver that expects its next value soon takes it
        // this way without a wake. Takes nothing.
        bool spin_until_queued(std::chrono::steady_clock::time_point deadline) {
            return spin_until(deadline, [&] { return shared_->queued.load(std::memory_order_acquire) != 0; });
        }

        // How many values are queued now, read without the lock.
        std::size_t queued() const { return shared_->queued.load(std::memory_order_acquire); }

        // Blocks for the next value; nothing when every sender is gone and the queue is empty.
        std::optional<T> receive() {
            std::unique_lock lock(shared_->mutex);
            (void)sleep_for_value(lock, std::chrono::steady_clock::time_point::max());
            if (shared_->items.empty()) return std::nullopt;
            T value = std::move(shared_->items.front());
            shared_->items.pop_front();
            shared_->queued.store(shared_->items.size(), std::memory_order_relaxed);
            lock.unlock();
            shared_->not_full.notify_one();
            return value;
        }

        // The value at the front when there is one and `wanted` accepts it; nothing otherwise.
        // Never waits.
        template <class Pred>
        std::optional<T> try_receive_if(Pred&& wanted) {
            std::unique_lock lock(shared_->mutex);
            if (shared_->items.empty() || !wanted(std::as_const(shared_->items.front()))) return std::nullopt;
            T value = std::move(shared_->items.front());
            shared_->items.pop_front();
            shared_->queued.store(shared_->items.size(), std::memory_order_relaxed);
            lock.unlock();
            shared_->not_full.notify_one();
            return value;
        }

        // Waits until a value is queued, every sender is gone or `deadline` passes; true when a
        // value is queued. Takes nothing.
        bool wait_queued_until(std::chrono::steady_clock::time_point deadline) {
            std::unique_lock lock(shared_->mutex);
            (void)sleep_for_value(lock, deadline);
            return !shared_->items.empty();
        }

        // As `receive`, giving up at `deadline`; `out` holds the value when one came.
        ReceiveStatus receive_until(std::chrono::steady_clock::time_point deadline, std::optional<T>& out) {
            std::unique_lock lock(shared_->mutex);
            if (!sleep_for_value(lock, deadline)) return ReceiveStatus::timeout;
            if (shared_->items.empty()) return ReceiveStatus::closed;
            out.emplace(std::move(shared_->items.front()));
            shared_->items.pop_front();
            shared_->queued.store(shared_->items.size(), std::memory_order_relaxed);
            lock.unlock();
            shared_->not_full.notify_one();
            return ReceiveStatus::value;
        }

        // Closes the queue: later sends fail as closed, and what is still queued is dropped.
        void close() {
            if (!shared_) return;
            std::deque<T> dropped;
            {
                std::lock_guard lock(shared_->mutex);
                if (!shared_->receiver_alive) return;
                shared_->receiver_alive = false;
                dropped.swap(shared_->items);
                shared_->queued.store(0, std::memory_order_relaxed);
            }
            shared_->not_full.notify_all();
            // Dropped outside the lock: their destructors may close reply channels.
        }

    private:
        friend class BoundedQueue;
        explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

        // Sleeps, letting `lock` go meanwhile, until a value is queued, every sender is gone or
        // `deadline` passes; false when the deadline passed first. Holds `lock` again on return.
        bool sleep_for_value(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline) {
            return shared_->arrived.sleep_until(lock, shared_->receiver_sleeping, deadline,
                                                [&] { return !shared_->items.empty() || shared_->senders == 0; });
        }
        std::shared_ptr<Shared> shared_;
    };

    static std::pair<Sender, Receiver> create(std::size_t capacity) {
        auto shared = std::make_shared<Shared>();
        shared->capacity = capacity;
        return {Sender(shared), Receiver(shared)};
    }
};

} // namespace merivane::db
