/*
 * Carries one answer from a job's release to a thread blocked on it. Both ends share a
 * mutex-guarded channel through shared pointers, so either may go first: send or the sender's
 * destructor sets a flag under the lock and then wakes the receiver, and wait looks at the flags
 * rather than at the wake itself.
 */
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace merivane::rclone::sync {

namespace detail {
struct JobWaiterChannel {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    bool dropped = false;
    std::optional<std::string> message;
};
} // namespace detail

// The answer to one retirement call that waits for a job: none for success, or the job's message.
// Dropping the sender without an answer interrupts the wait.
class JobWaiterSender {
public:
    explicit JobWaiterSender(std::shared_ptr<detail::JobWaiterChannel> channel) : channel_(std::move(channel)) {}
    JobWaiterSender(JobWaiterSender&&) noexcept = default;
    JobWaiterSender& operator=(JobWaiterSender&&) noexcept = default;
    ~JobWaiterSender() {
        // Null after a send or a move, so only a sender that still owes an answer marks the
        // channel dropped.
        if (!channel_) return;
        {
            std::lock_guard lock(channel_->mutex);
            channel_->dropped = true;
        }
        channel_->done.notify_all();
    }

    void send(std::optional<std::string> message) {
        // Taking the channel out makes a second send do nothing and keeps the destructor from
        // reporting a drop after an answer.
        auto channel = std::exchange(channel_, nullptr);
        if (!channel) return;
        {
            std::lock_guard lock(channel->mutex);
            channel->answered = true;
            channel->message = std::move(message);
        }
        channel->done.notify_all();
    }

private:
    std::shared_ptr<detail::JobWaiterChannel> channel_;
};

enum class WaitEnd { Answered, Interrupted };

class JobWaiterReceiver {
public:
    explicit JobWaiterReceiver(std::shared_ptr<detail::JobWaiterChannel> channel) : channel_(std::move(channel)) {}

    // Blocks until the job's release answers or drops the sender.
    std::pair<WaitEnd, std::optional<std::string>> wait() {
        std::unique_lock lock(channel_->mutex);
        // The predicate catches an answer set before the wait began, whose notification reached
        // nobody, as well as spurious wake-ups.
        channel_->done.wait(lock, [&] { return channel_->answered || channel_->dropped; });
        if (!channel_->answered) return {WaitEnd::Interrupted, std::nullopt};
        return {WaitEnd::Answered, channel_->message};
    }

private:
    std::shared_ptr<detail::JobWaiterChannel> channel_;
};

inline std::pair<JobWaiterSender, JobWaiterReceiver> job_waiter_channel() {
    auto channel = std::make_shared<detail::JobWaiterChannel>();
    return {JobWaiterSender(channel), JobWaiterReceiver(channel)};
}

} // namespace merivane::rclone::sync
