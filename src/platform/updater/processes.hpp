#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/updater/unique_fd.hpp"
#include "support/result.hpp"

// Process handles and waits in their Linux forms: a handle is a pidfd (readable once the process
// has ended), waits poll several descriptors and the lowest position that is ready wins.
namespace merivane::platform::updater {

class ProcessHandle {
public:
    ProcessHandle() = default;
    ProcessHandle(pid_t pid, UniqueFd pidfd, bool child) : pid_(pid), fd_(std::move(pidfd)), child_(child) {}
    ProcessHandle(ProcessHandle&&) = default;
    ProcessHandle& operator=(ProcessHandle&&) = default;

    pid_t pid() const { return pid_; }
    int fd() const { return fd_.get(); }
    bool valid() const { return fd_.valid(); }
    // Whether the process has ended, without waiting.
    bool has_exited() const;
    // Waits for the end; none on time-out.
    Result<std::optional<int>> wait(std::chrono::milliseconds timeout);
    // The exit code of an ended child of ours (128 + n after signal n).
    Result<int> exit_code();
    // Kills a child of ours and reaps it; errors are ignored.
    void terminate_and_reap();
    UniqueFd release_fd() { return std::move(fd_); }

private:
    pid_t pid_ = -1;
    UniqueFd fd_;
    bool child_ = false;
    std::optional<int> code_;
};

// A handle to any process of this user by id.
Result<ProcessHandle> open_process(pid_t pid);
// A handle to the current process, to hand to a child as its standard input.
Result<UniqueFd> duplicate_current_process_handle();
// When standard input is a process handle, takes it over (standard input becomes /dev/null).
// Fails with "Missing recovery parent handle" when standard input is closed or /dev/null.
Result<ProcessHandle> take_parent_handle_from_stdin();

// Waits until one of `fds` is readable: its position (lowest first), or none on time-out.
Result<std::optional<std::size_t>> wait_any(std::span<const int> fds, std::chrono::milliseconds timeout);

struct SpawnOptions {
    std::filesystem::path program;
    std::vector<std::string> args; // without the program name
    std::optional<std::filesystem::path> cwd;
    int stdin_fd = -1;  // -1: /dev/null
    int stderr_fd = -1; // -1: /dev/null; standard output is always /dev/null
};
// Starts a child from an argument vector (posix_spawn, no shell) in a session of its own, with
// default signal handlers and only descriptors 0 to 2.
Result<ProcessHandle> spawn_process(const SpawnOptions& options);

// The machine's boot identifier: the first 8 hex digits of the kernel's boot id; none when unknown.
std::optional<std::uint32_t> read_boot_id();
// Parses a boot id text as read_boot_id does.
std::optional<std::uint32_t> parse_boot_id(std::string_view text);

// Ids of the processes (other than `except`) whose executable lies in `folder` or below it.
std::vector<pid_t> processes_in_folder(const std::filesystem::path& folder, pid_t except);

// The running executable's path.
Result<std::filesystem::path> current_executable();

} // namespace merivane::platform::updater
