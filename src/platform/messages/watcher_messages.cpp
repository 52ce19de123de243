#include "platform/messages/watcher_messages.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <system_error>
#include <thread>

#include "support/threads/event_fd.hpp"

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

std::unique_ptr<ClockChangeWatch> watch_clock_changes(QueueMessageSource& source) {
    int fd = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC);
    if (fd < 0) return nullptr;
    // An absolute timer far in the future that is cancelled whenever the clock is set.
    auto arm = [fd] {
        itimerspec when{};
        when.it_value.tv_sec = std::numeric_limits<time_t>::max() / 2;
        return ::timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr) == 0;
    };
    const int wake = arm() ? ::eventfd(0, EFD_CLOEXEC) : -1;
    if (wake < 0) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<ClockChangeWatch> watch(new ClockChangeWatch(fd, wake));
    try {
        watch->thread_ = std::thread([fd, wake, arm, &source] {
            ::pthread_setname_np(::pthread_self(), "clock-changes");
            std::array<pollfd, 2> waits{pollfd{fd, POLLIN, 0}, pollfd{wake, POLLIN, 0}};
            for (;;) {
                if (::poll(waits.data(), waits.size(), -1) < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                if (waits[1].revents != 0) return;
                std::uint64_t expirations = 0;
                ssize_t n = ::read(fd, &expirations, sizeof expirations);
                if (n < 0 && errno == ECANCELED) {
                    source.post({WatcherMessageKind::TimeChange});
                    if (!arm()) return;
                } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                    return;
                }
            }
        });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return watch;
}

ClockChangeWatch::~ClockChangeWatch() {
    if (thread_.joinable()) {
        threads::signal_event_fd(wake_);
        thread_.join();
    }
    ::close(wake_);
    ::close(timer_);
}

} // namespace merivane::platform::messages
