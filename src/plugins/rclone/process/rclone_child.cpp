/*
 * Watches, kills and reaps one daemon process through a pidfd. Adopting a pid opens the handle,
 * the waits and the signal use it, and the first wait that collects the status stores it in exit_.
 * After that the stored value answers, because the kernel hands out an exit status only once.
 * kill_and_reap_rclone combines these steps into a stop that also copes with a child ending in
 * between.
 */
#include "plugins/rclone/process/rclone_child.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <utility>

#include <fmt/format.h>

namespace merivane::rclone {
namespace {

Error os_error(std::string_view what, int err) { return Error(fmt::format("{}: {}", what, std::strerror(err))); }

int pidfd_open_of(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// si_status means two things: the exit code after a normal exit, otherwise the signal number. Exit
// 1 gives {false, 1}, a SIGKILL gives {true, 9}.
ChildExit exit_from(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return {false, info.si_status};
    return {true, info.si_status};
}

} // namespace

std::string ChildExit::text() const {
    if (signaled) return fmt::format("signal: {}", code);
    return fmt::format("exit code: {}", code);
}

// The pid must belong to a child not yet reaped; until then the kernel cannot reuse the number, so
// the handle opens on the right process.
Result<RcloneChild> RcloneChild::adopt(pid_t pid) {
    const int fd = pidfd_open_of(pid);
    if (fd < 0) return fail(os_error("pidfd_open", errno));
    return RcloneChild(pid, fd);
}

RcloneChild::RcloneChild(RcloneChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)), exit_(std::move(other.exit_)) {}

RcloneChild& RcloneChild::operator=(RcloneChild&& other) noexcept {
    if (this != &other) {
        // The old handle must be closed before it is overwritten, or it would leak. The process it
        // referred to keeps running.
        close_pidfd();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
        exit_ = std::move(other.exit_);
    }
    return *this;
}

RcloneChild::~RcloneChild() { close_pidfd(); }

void RcloneChild::close_pidfd() {
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
}

Result<std::optional<ChildExit>> RcloneChild::try_wait() {
    // A second waitid after the child was reaped would fail with ECHILD, so the stored exit
    // answers repeated calls.
    if (exit_) return exit_;
    if (pidfd_ < 0) return fail("rclone child has no process handle");
    siginfo_t info{};
    int r;
    do {
        r = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fail(os_error("waitid", errno));
    // With WNOHANG, waitid also returns 0 while the child runs and then leaves si_pid at 0; the
    // zeroed info above makes this test reliable.
    if (info.si_pid == 0) return std::optional<ChildExit>{};
    exit_ = exit_from(info);
    return exit_;
}

Result<ChildExit> RcloneChild::wait() {
    if (exit_) return *exit_;
    if (pidfd_ < 0) return fail("rclone child has no process handle");
    siginfo_t info{};
    int r;
    do {
        r = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fail(os_error("waitid", errno));
    exit_ = exit_from(info);
    return *exit_;
}

// A pidfd becomes readable when its process ends, so poll notices the end without reaping and
// try_wait or wait can still collect the status.
Result<bool> RcloneChild::wait_exited_for(std::chrono::milliseconds timeout) const {
    if (exit_) return true;
    if (pidfd_ < 0) return fail("rclone child has no process handle");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Worked out anew on each pass, so signals that interrupt poll do not extend the total
        // wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{pidfd_, POLLIN, 0};
        // Clamped to 0 through 2147483647: a negative value would make poll wait forever, and a
        // larger one would not fit an int.
        const int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(left.count(), 4294967294LL / 2))));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return fail(os_error("poll", errno));
    }
}

Result<int> RcloneChild::duplicate_pidfd() const {
    if (pidfd_ < 0) return fail("rclone child has no process handle");
    // Asks for a descriptor of 3 or higher, clear of the standard streams, and closed on exec so
    // that later launched programs do not inherit it.
    const int fd = ::fcntl(pidfd_, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return fail(os_error("dup", errno));
    return fd;
}

Result<> RcloneChild::terminate() {
    if (exit_) return {};
    if (pidfd_ < 0) return fail("rclone child has no process handle");
    // Success means only that the signal was sent; the child still has to be waited for.
    if (::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) == 0) return {};
    if (errno == ESRCH) return {};  // ended already
    return fail(os_error("pidfd_send_signal", errno));
}

Result<> kill_and_reap_rclone(RcloneChild& child) {
    const auto exited = TRY(child.try_wait());
    if (exited) return {};
    if (auto killed = child.terminate(); !killed) {
        // The child may have ended between the first check and the kill, so it is checked once
        // more before the failed kill is reported.
        auto again = child.try_wait();
        if (!again)
            return fail(Error::joined(Error::wrap("failed to kill rclone process", killed.error()),
                                      Error::wrap("failed to inspect it afterward", again.error())));
        if (*again) return {};
        return fail(Error::wrap("failed to kill rclone process", killed.error()));
    }
    // SIGKILL cannot be caught or ignored, so this blocking wait is for the kernel to finish
    // ending the process; it also removes the zombie.
    if (auto reaped = child.wait(); !reaped) return fail(Error::wrap("failed to reap rclone process", reaped.error()));
    return {};
}

} // namespace merivane::rclone
