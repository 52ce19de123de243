#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>

namespace merivane::db {
class DbState;
}

namespace merivane::db::test {

// This test binary again, running no test, with `variables` set in its environment and its
// standard output on `out_fd` (left as it is when negative). The child's pid; -1 when no fork.
pid_t start_test_child(std::initializer_list<std::pair<const char*, std::string>> variables, int out_fd = -1);

// A child that reported its server, and whether what the test waited for came before both were killed.
struct KilledRun {
    pid_t server = 0;
    bool reached = false;
};

// Reads the child's lines from `fd` until "server:<pid>" (others are logs), waits up to `limit`
// for `reached` of that server (not at all when none was reported), then kills the server and the
// child at once (SIGKILL) and reaps the child.
KilledRun kill_when(pid_t child, int fd, const std::function<bool(pid_t server)>& reached, std::chrono::milliseconds limit);

// What a writer child reported before it and its server were killed.
struct KilledWriter {
    std::set<std::string> committed;
    pid_t server = 0;
};

// Reads the child's "server:<pid>" and "committed:<id>" lines (others are logs) from `fd` until
// `want` commits were reported or the pipe ends, then kills the server and the child at once
// (SIGKILL, no shutdown checkpoint) and reaps the child.
KilledWriter read_commits_then_kill(pid_t child, int fd, std::size_t want);

// The ids of the canvas notes a started state finds.
std::set<std::string> stored_note_ids(const DbState& state);

} // namespace merivane::db::test
