/*
 * Checks signal_event_fd on real eventfds, both the counter it raises and its answer when the
 * write fails.
 */
#include "support/threads/event_fd.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>

namespace merivane::threads {
namespace {

TEST(SignalEventFd, EachSignalAddsOneAndWakesAPoll) {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    pollfd waiting{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 0), 0);
    EXPECT_TRUE(signal_event_fd(fd));
    EXPECT_TRUE(signal_event_fd(fd));
    EXPECT_EQ(::poll(&waiting, 1, 0), 1);
    std::uint64_t count = 0;
    // Without EFD_SEMAPHORE one read takes the whole count, so two signals read as 2.
    ASSERT_EQ(::read(fd, &count, sizeof count), static_cast<ssize_t>(sizeof count));
    EXPECT_EQ(count, 2u);
    ::close(fd);
}

TEST(SignalEventFd, AFailedWriteAnswersFalseWithItsErrno) {
    const int fd = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Cleared so that a stale EBADF cannot pass for the one expected below.
    errno = 0;
    EXPECT_FALSE(signal_event_fd(fd));
    EXPECT_EQ(errno, EBADF);
}

} // namespace
} // namespace merivane::threads
