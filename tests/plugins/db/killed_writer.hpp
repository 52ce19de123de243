#pragma once

#include <sys/types.h>

#include <cstddef>
#include <set>
#include <string>

namespace merivane::db {
class DbState;
}

namespace merivane::db::test {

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
