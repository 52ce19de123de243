#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "support/threads/wake_word.hpp"

namespace merivane::db {

// A channel that carries at most one value. When the sending half goes away without sending, the
// receiver sees the channel closed; when the receiving half is gone, a send is dropped silently.
template <class T>
class OneShot {
    struct Shared {
        std::mutex mutex;
        WakeWord ready; // moved on when the sender goes, for a receiver that sleeps
        bool receiver_sleeping = false;
        std::optional<T> value;
        bool sender_gone = false;
        bool receiver_gone = false;
    };

public:
    class Sender {
    public:
        Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
        Sender& operator=(Sender&& other) noexcept {
            close();
            shared_ = std::move(other.shared_);
            return *this;
        }
        Sender(const Sender&) = delete;
        ~Sender() { close(); }

        void send(T value) { leave(&value); }
        bool receiver_alive() const {
            if (!shared_) return false;
            std::lock_guard lock(shared_->mutex);
            return !shared_->receiver_gone;
        }

    private:
        friend class OneShot;
        explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        void close() { leave(nullptr); }
        // Goes away, leaving `value` (when given) for the receiver, and wakes it if it sleeps.
        void leave(T* value) {
            if (!shared_) return;
            bool wake = false;
            {
                std::lock_guard lock(shared_->mutex);
                if (value != nullptr && !shared_->receiver_gone) shared_->value = std::move(*value);
                shared_->sender_gone = true;
                wake = std::exchange(shared_->receiver_sleeping, false);
            }
            if (wake) shared_->ready.bump_and_wake();
            shared_.reset();
        }
        std::shared_ptr<Shared> shared_;
    };

    enum class Wait { value, closed, timeout };

    class Receiver {
    public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) noexcept = default;
        ~Receiver() {
            if (!shared_) return;
            std::lock_guard lock(shared_->mutex);
            shared_->receiver_gone = true;
        }

        // Waits until a value arrives, the sender goes away, or the deadline passes.
        Wait wait_until(std::chrono::steady_clock::time_point deadline) {
            std::unique_lock lock(shared_->mutex);
            (void)shared_->ready.sleep_until(lock, shared_->receiver_sleeping, deadline, [&] { return shared_->sender_gone; });
            if (shared_->value) return Wait::value;
            return shared_->sender_gone ? Wait::closed : Wait::timeout;
        }
        Wait wait() {
            std::unique_lock lock(shared_->mutex);
            (void)shared_->ready.sleep_until(lock, shared_->receiver_sleeping, std::chrono::steady_clock::time_point::max(),
                                             [&] { return shared_->sender_gone; });
            return shared_->value ? Wait::value : Wait::closed;
        }
        // The value after `wait` reported one.
        T take() {
            std::lock_guard lock(shared_->mutex);
            return std::move(*shared_->value);
        }

    private:
        friend class OneShot;
        explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        std::shared_ptr<Shared> shared_;
    };

    static std::pair<Sender, Receiver> create() {
        auto shared = std::make_shared<Shared>();
        return {Sender(shared), Receiver(shared)};
    }
};

} // namespace merivane::db
