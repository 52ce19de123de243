#include "platform/toasts/center_watch.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "support/log.hpp"
#include "support/threads/event_fd.hpp"

namespace merivane::platform::toasts {
namespace {
// A file is rewritten through a rename of a temporary copy, or written in place (one event at its
// close); either counts once, as does its removal. The folder's own removal ends its watch.
constexpr std::uint32_t kWatchedEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
} // namespace

Result<std::unique_ptr<CenterWatch>> CenterWatch::start(std::vector<std::string> names) {
    const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (in < 0) return fail(fmt::format("cannot watch the notification center: inotify: {}", std::strerror(errno)));
    const int stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stop < 0) {
        const int e = errno;
        ::close(in);
        return fail(fmt::format("cannot watch the notification center: eventfd: {}", std::strerror(e)));
    }
    std::unique_ptr<CenterWatch> watch(new CenterWatch(in, stop, std::move(names)));
    watch->thread_ = std::thread([w = watch.get()] {
        ::pthread_setname_np(::pthread_self(), "toasts-watch");
        w->run();
    });
    return watch;
}

CenterWatch::CenterWatch(int inotify_fd, int stop_fd, std::vector<std::string> names)
    : inotify_fd_(inotify_fd), stop_fd_(stop_fd), names_(std::move(names)) {}

CenterWatch::~CenterWatch() {
    if (!threads::signal_event_fd(stop_fd_))
        log::warn("[toasts] cannot stop the notification center's watch: {}", std::strerror(errno));
    if (thread_.joinable()) thread_.join();
    ::close(inotify_fd_);
    ::close(stop_fd_);
}

Result<std::uint64_t> CenterWatch::changes(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    if (folder != folder_ || watch_ < 0) {
        if (watch_ >= 0) ::inotify_rm_watch(inotify_fd_, watch_);
        folder_.clear();
        watch_ = ::inotify_add_watch(inotify_fd_, folder.c_str(), kWatchedEvents);
        if (watch_ < 0) return fail(fmt::format("cannot watch {}: {}", folder.string(), std::strerror(errno)));
        folder_ = folder;
    }
    return changes_;
}

void CenterWatch::when_changed_after(std::uint64_t since, std::function<void()> changed) {
    {
        std::lock_guard lock(mutex_);
        if (changes_ <= since) {
            waiting_ = std::move(changed);
            return;
        }
    }
    changed();
}

bool CenterWatch::drain() {
    alignas(inotify_event) char buffer[4096];
    bool relevant = false;
    for (;;) {
        const ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
        if (n <= 0) return relevant; // EAGAIN: all read
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                relevant = true; // events were lost: one of them may have been a change
                continue;
            }
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                // The folder is gone: a change; the next look watches it anew.
                std::lock_guard lock(mutex_);
                if (event->wd == watch_) {
                    if (!(event->mask & IN_IGNORED)) ::inotify_rm_watch(inotify_fd_, watch_);
                    watch_ = -1;
                    relevant = true;
                }
                continue;
            }
            if (event->len == 0) continue;
            const std::string_view name(event->name);
            if (std::find(names_.begin(), names_.end(), name) != names_.end()) relevant = true;
        }
    }
}

void CenterWatch::run() {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            log::warn("[toasts] the notification center's watch stopped: {}", std::strerror(errno));
            return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0 || !drain()) continue;
        std::function<void()> call;
        {
            std::lock_guard lock(mutex_);
            ++changes_;
            call = std::exchange(waiting_, {});
        }
        if (call) call();
    }
}

} // namespace merivane::platform::toasts
