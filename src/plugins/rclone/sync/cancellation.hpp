#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace merivane::rclone::sync {

namespace detail {
struct CancelChannel {
    std::mutex mutex;
    std::condition_variable fired_cv;
    bool fired = false;

    void fire() {
        {
            std::lock_guard lock(mutex);
            fired = true;
        }
        fired_cv.notify_all();
    }
};
} // namespace detail

// The owner's end of a one-shot cancellation. Firing it, or dropping it, cancels. Move-only;
// any thread may fire it.
class CancelSender {
public:
    CancelSender() = default;
    explicit CancelSender(std::shared_ptr<detail::CancelChannel> channel) : channel_(std::move(channel)) {}
    CancelSender(CancelSender&&) noexcept = default;
    CancelSender& operator=(CancelSender&& other) noexcept {
        if (this != &other) {
            fire();
            channel_ = std::move(other.channel_);
        }
        return *this;
    }
    ~CancelSender() { fire(); }

    bool present() const { return channel_ != nullptr; }
    void fire() {
        if (auto channel = std::exchange(channel_, nullptr)) channel->fire();
    }

private:
    std::shared_ptr<detail::CancelChannel> channel_;
};

// The job's end. An empty receiver counts as cancelled. Read from the thread that runs the job.
class CancelReceiver {
public:
    CancelReceiver() = default;
    explicit CancelReceiver(std::shared_ptr<detail::CancelChannel> channel) : channel_(std::move(channel)) {}

    // True once the sender fired or was dropped, and for an empty receiver; then the receiver
    // is released. Never waits.
    bool signalled() {
        if (!channel_) return true;
        std::lock_guard lock(channel_->mutex);
        if (!channel_->fired) return false;
        channel_.reset();
        return true;
    }
    // Waits up to `timeout` for the signal; true when it came (or the receiver is empty).
    bool wait_for(std::chrono::steady_clock::duration timeout) {
        if (!channel_) return true;
        {
            std::unique_lock lock(channel_->mutex);
            if (!channel_->fired_cv.wait_for(lock, timeout, [&] { return channel_->fired; })) return false;
        }
        channel_.reset();
        return true;
    }

private:
    std::shared_ptr<detail::CancelChannel> channel_;
};

inline std::pair<CancelSender, CancelReceiver> cancel_channel() {
    auto channel = std::make_shared<detail::CancelChannel>();
    return {CancelSender(channel), CancelReceiver(channel)};
}

} // namespace merivane::rclone::sync
