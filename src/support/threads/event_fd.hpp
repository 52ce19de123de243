#pragma once

#include <cerrno>
#include <cstdint>

#include <unistd.h>

namespace merivane::threads {

// Adds one to an eventfd counter, so that a thread polling it wakes (a watcher's stop). Retries
// when interrupted; false, with errno set, when the write failed.
inline bool signal_event_fd(int fd) {
    const std::uint64_t one = 1;
    for (;;) {
        if (::write(fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one)) return true;
        if (errno != EINTR) return false;
    }
}

} // namespace merivane::threads
