/*
 * Claims a file with a non-blocking flock and ties the claim to a descriptor that the returned
 * object closes.
 */
#include "platform/relaunch/instance_lock.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

namespace merivane::platform::relaunch {

InstanceLock::~InstanceLock() { ::close(fd_); }

Result<std::unique_ptr<InstanceLock>> InstanceLock::try_create(const std::filesystem::path& path) {
    // O_CLOEXEC matters for the lock: a program started from this process would otherwise inherit
    // the descriptor and could keep the lock held after the owner is gone.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    // flock belongs to this particular open, so a second try_create on the same path within one
    // process also finds it taken.
    if (rc == 0) return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unique_ptr<InstanceLock>();
    return fail(fmt::format("cannot lock {}: {}", path.string(), std::strerror(err)));
}

} // namespace merivane::platform::relaunch
