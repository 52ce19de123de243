/*
 * Turns mount table changes into queue messages from one background thread. start() opens both
 * descriptors and hands them to a MountWatcher before it launches the thread, so a failed launch
 * leaves the closing to the destructor. The loop sleeps in poll() on the table and an eventfd;
 * stop() signals the eventfd and joins, and the destructor closes the descriptors after that, when
 * the thread no longer uses them.
 */
#include "plugins/files/disk/mount_watcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "support/files/path_components.hpp"
#include "support/threads/event_fd.hpp"

namespace merivane::files {

Result<std::unique_ptr<MountWatcher>> MountWatcher::start(platform::messages::QueueMessageSource& queue) {
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(fmt::format("failed to open the mount table: {}", system_error_text(errno)));
    const int stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (stop_fd < 0) {
        const int error = errno;
        ::close(fd);
        return fail(fmt::format("failed to make the watcher's stop signal: {}", system_error_text(error)));
    }
    std::unique_ptr<MountWatcher> watcher(new MountWatcher(fd, stop_fd));
    try {
        watcher->thread_ = std::jthread([fd, stop_fd, &queue] {
            ::pthread_setname_np(::pthread_self(), "disk-watcher");
            for (;;) {
                pollfd p[2] = {{fd, POLLPRI, 0}, {stop_fd, POLLIN, 0}};
                const int n = ::poll(p, 2, -1);
                // A signal just restarts the wait. Another poll() failure ends the thread: no more
                // changes are posted, and stop() can still join it.
                if (n < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                // Stop is tested before the change, so if both are raised in one wake-up the
                // thread ends without posting.
                if (p[1].revents != 0) break;
                // The mark stays raised until the table is read again from the start.
                char buffer[4096];
                ::lseek(fd, 0, SEEK_SET);
                while (::read(fd, buffer, sizeof buffer) > 0) {
                }
                if (p[0].revents & (POLLPRI | POLLERR))
                    queue.post({platform::messages::WatcherMessageKind::DeviceChange,
                                platform::messages::dbt_devnodes_changed});
            }
        });
    } catch (const std::system_error& e) {
        return fail(fmt::format("failed to start the disk watcher: {}", e.what()));
    }
    return watcher;
}

void MountWatcher::stop() {
    // Not joinable means never started or already joined, so the destructor can call this after an
    // explicit stop().
    if (!thread_.joinable()) return;
    threads::signal_event_fd(stop_fd_);
    thread_.join();
}

MountWatcher::~MountWatcher() {
    stop();
    ::close(stop_fd_);
    ::close(table_fd_);
}

} // namespace merivane::files
