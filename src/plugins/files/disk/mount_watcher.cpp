#include "plugins/files/disk/mount_watcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "support/files/path_components.hpp"

namespace merivane::files {

Result<> start_mount_watcher(platform::messages::QueueMessageSource& queue) {
    int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(fmt::format("failed to open the mount table: {}", system_error_text(errno)));
    std::thread([fd, &queue] {
        ::pthread_setname_np(::pthread_self(), "disk-watcher");
        for (;;) {
            pollfd p{fd, POLLPRI, 0};
            int n = ::poll(&p, 1, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // The mark stays raised until the table is read again from the start.
            char buffer[4096];
            ::lseek(fd, 0, SEEK_SET);
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
            if (p.revents & (POLLPRI | POLLERR))
                queue.post({platform::messages::WatcherMessageKind::DeviceChange,
                            platform::messages::dbt_devnodes_changed});
        }
        ::close(fd);
    }).detach();
    return {};
}

} // namespace merivane::files
