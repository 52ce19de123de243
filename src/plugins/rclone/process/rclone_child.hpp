#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/result.hpp"

// A launched rclone daemon as the operating system knows it: its pid and a pidfd on it. Every
// check, wait and signal goes through the pidfd, so a recycled pid can never be hit. The child
// stays unreaped (its pid reserved) until a wait collects its status.
// Not thread-safe: its owner (one RcloneProcess, or the start that made it) uses it from one
// thread at a time.
namespace merivane::rclone {

// How a child ended: "exit code: <n>" or "signal: <n>".
struct ChildExit {
    bool signaled = false;
    int code = 0;
    std::string text() const;
};

class RcloneChild {
public:
    RcloneChild() = default;
    // Takes a child of this process; opens its pidfd. Fails when the pidfd cannot be had.
    static Result<RcloneChild> adopt(pid_t pid);
    RcloneChild(RcloneChild&& other) noexcept;
    RcloneChild& operator=(RcloneChild&& other) noexcept;
    RcloneChild(const RcloneChild&) = delete;
    RcloneChild& operator=(const RcloneChild&) = delete;
    // Closes the pidfd; does not kill (kill_and_reap_rclone does).
    ~RcloneChild();

    pid_t pid() const { return pid_; }
    bool valid() const { return pidfd_ >= 0; }

    // Checks without blocking: the exit once it has ended (collected then), nothing while it runs.
    Result<std::optional<ChildExit>> try_wait();
    // Waits, blocking, until it has ended and collects its status.
    Result<ChildExit> wait();
    // Waits at most `timeout` for its end without collecting it: true when it has ended.
    Result<bool> wait_exited_for(std::chrono::milliseconds timeout) const;
    // A new pidfd on the same child, for a waiter on another thread (the caller closes it).
    Result<int> duplicate_pidfd() const;
    // SIGKILL; an already ended child counts as success.
    Result<> terminate();

private:
    RcloneChild(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    void close_pidfd();
    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::optional<ChildExit> exit_;
};

// Kills the child when it still runs and waits for its end. Fails only when it cannot be stopped.
Result<> kill_and_reap_rclone(RcloneChild& child);

} // namespace merivane::rclone
