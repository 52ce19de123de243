#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace merivane::process {

// The account a child runs as: the current one, or an unprivileged user switched to before exec.
struct RunAs {
    std::optional<uid_t> uid;
    std::optional<gid_t> gid;
};

struct Launch {
    std::filesystem::path program; // absolute; no PATH search, no shell
    std::vector<std::string> args; // without argv[0]
    std::vector<std::string> env;  // the child's whole environment, "NAME=value"
    RunAs run_as;
    // Standard output and error are appended here; without it they go to /dev/null. Standard
    // input is always /dev/null. The file is opened by its path, then handed to `run_as` (fchown):
    // name one in a folder that account cannot change, or use `output_fd`.
    std::optional<std::filesystem::path> output;
    // When set, standard output and error go to this descriptor of the caller instead of `output`
    // (the caller keeps it and closes it after spawn); it is handed to nobody.
    int output_fd = -1;
    // When set, standard error goes to this descriptor of the caller instead (the caller keeps it
    // and closes it after spawn); standard output still follows `output`.
    int stderr_fd = -1;
    // Descriptors of the caller handed to the child as 3, 4, ... in this order (a DevTools pipe);
    // the caller keeps its own and closes them after spawn. Every other descriptor stays closed.
    std::vector<int> extra_fds;
    // Sent to the child when the thread that spawned it ends (0: none), so that a child does not
    // outlive a program that was killed. Spawn from a thread that lives as long as the child should.
    int parent_death_signal = 0;
};

// Starts `launch.program` and returns its pid once exec succeeded. The child gets descriptors
// 0, 1 and 2 and those of `extra_fds` only (every other one is closed, whatever its close-on-exec
// flag), default handlers
// for every signal, an empty signal mask and a session of its own. Fails with the exec error
// when the program could not be started. Signals are blocked in the calling thread for the
// duration of the fork, so no handler of the program ever runs in the child.
Result<pid_t> spawn(const Launch& launch);

// Waits for a child of ours; nullopt when it still runs at the deadline, else the raw wait status.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout);

// Runs a child to completion (killed at the deadline); fails with the tail of its output when it
// does not exit with status 0.
Result<> run(const Launch& launch, std::chrono::milliseconds timeout);

// True while a process with this pid exists and has not exited (ours or not).
bool alive(pid_t pid);

// The last `max_bytes` of a text file, for error messages.
std::string file_tail(const std::filesystem::path& path, std::size_t max_bytes = 2000);

// The last non-empty line of a text file.
std::string last_line(const std::filesystem::path& path);

// A wait status as text: "exit status N" or "signal N".
std::string describe_wait_status(int status);

namespace detail {
enum class CloseMethod { close_range, proc_listing };
// Closes every descriptor >= `first` except `keep` (-1: none). Async-signal-safe: used between
// fork and exec. `close_range` falls back to the listing when the kernel lacks the call.
void close_descriptors_from(int first, int keep, CloseMethod method = CloseMethod::close_range);
} // namespace detail

} // namespace merivane::process
