#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace merivane::db {

// The account a child runs as: the current one, or an unprivileged user switched to before exec.
struct RunAs {
    std::optional<uid_t> uid;
    std::optional<gid_t> gid;
};

struct ChildLaunch {
    std::filesystem::path program;
    std::vector<std::string> args; // without argv[0]
    std::vector<std::string> env;  // "NAME=value" entries added to a minimal environment
    RunAs run_as;
    std::filesystem::path output; // stdout and stderr are appended here
    // Signal the child receives when the spawning thread ends (0: none), so that a server does not
    // outlive a program that was killed.
    int parent_death_signal = 0;
};

// Starts the child; returns its pid.
Result<pid_t> spawn_child(const ChildLaunch& launch);
// Waits for a child of ours; nullopt when it is still running at the deadline. Returns the raw
// wait status otherwise.
std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds timeout);
// Runs a child to completion; fails with the tail of its output when it exits non-zero.
Result<> run_child(const ChildLaunch& launch, std::chrono::milliseconds timeout);
// True while a process with this pid exists (ours or not).
bool process_alive(pid_t pid);
// The last `max_bytes` of a text file, for error messages.
std::string file_tail(const std::filesystem::path& path, std::size_t max_bytes = 2000);

} // namespace merivane::db
