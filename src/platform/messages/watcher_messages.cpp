#include "platform/messages/watcher_messages.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>
#include <thread>

namespace merivane::platform::messages {

void QueueMessageSource::post(WatcherMessage message) {
    std::lock_guard lock(mutex_);
    queue_.push_back(message);
    taken_all_ = false;
    cv_.notify_all();
}

void QueueMessageSource::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
}

std::optional<WatcherMessage> QueueMessageSource::next() {
    std::unique_lock lock(mutex_);
    // The previous message has been handled once the loop asks for the next one.
    if (queue_.empty()) {
        taken_all_ = true;
        cv_.notify_all();
    }
    cv_.wait(lock, [&] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return std::nullopt;
    auto message = queue_.front();
    queue_.pop_front();
    return message;
}

bool QueueMessageSource::wait_drained(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return queue_.empty() && taken_all_; });
}

QueueMessageSource& system_broadcasts() {
    // Never destroyed: the watcher thread waits on it until the process ends.
    static auto* source = new QueueMessageSource;
    return *source;
}

bool watch_clock_changes(QueueMessageSource& source) {
    int fd = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC);
    if (fd < 0) return false;
    // An absolute timer far in the future that is cancelled whenever the clock is set.
    auto arm = [fd] {
        itimerspec when{};
        when.it_value.tv_sec = std::numeric_limits<time_t>::max() / 2;
        return ::timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr) == 0;
    };
    if (!arm()) {
        ::close(fd);
        return false;
    }
    try {
        std::thread([fd, arm, &source] {
            for (;;) {
                std::uint64_t expirations = 0;
                ssize_t n = ::read(fd, &expirations, sizeof expirations);
                if (n < 0 && errno == ECANCELED) {
                    source.post({WatcherMessageKind::TimeChange});
                    if (!arm()) break;
                } else if (n < 0 && errno != EINTR) {
                    break;
                }
            }
            ::close(fd);
        }).detach();
    } catch (const std::system_error&) {
        ::close(fd);
        return false;
    }
    return true;
}

} // namespace merivane::platform::messages
