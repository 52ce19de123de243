/*
 * Runs the test binary a second time as a child, reads what it reports line by line, and ends it
 * and its server with SIGKILL so that a test can look at what outlived the crash. A test starts
 * the child, then hands its pid and the read end of its output to one of the two readers, which
 * close that end and reap the child before they return. The stored ids are then read through a
 * state the test has started.
 */
#include "killed_writer.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "plugins/db/state/db_state.hpp"
#include "plugins/db/state/db_state_config.hpp"
#include "plugins/db/worker/client.hpp"
#include "plugins/db/worker/worker_session.hpp"
#include "support/result.hpp"
#include "worker_fixture.hpp"

namespace merivane::db::test {

namespace {

// Kills the server (when known) and the child without a shutdown, reaps the child, closes its lines.
void kill_child_and_server(pid_t child, pid_t server, FILE* lines) {
    // 0 means no server was reported, and kill(0, ...) would signal the whole process group, the
    // test itself among it.
    if (server > 0) kill(server, SIGKILL);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::fclose(lines);
}

// The next line of the child without its end; false once the pipe ended.
bool next_line(FILE* lines, std::string& line) {
    // A line that with its end is longer than 159 bytes comes back in pieces, the later ones read
    // as lines of their own.
    char buffer[160];
    if (!std::fgets(buffer, sizeof(buffer), lines)) return false;
    line = buffer;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return true;
}

} // namespace

pid_t start_test_child(std::initializer_list<std::pair<const char*, std::string>> variables, int out_fd) {
    const pid_t child = fork();
    if (child == 0) {
        if (out_fd >= 0) dup2(out_fd, STDOUT_FILENO);
        for (const auto& [name, value] : variables) setenv(name, value.c_str(), 1);
        execl("/proc/self/exe", "db_tests", "--gtest_filter=-*", static_cast<char*>(nullptr));
        // Reached when exec failed; _exit leaves the parent's copied stdio buffers unflushed and
        // its exit handlers unrun.
        _exit(127);
    }
    return child;
}

KilledRun kill_when(pid_t child, int fd, const std::function<bool(pid_t server)>& reached, std::chrono::milliseconds limit) {
    KilledRun out;
    FILE* lines = fdopen(fd, "r");
    std::string line;
    while (out.server == 0 && next_line(lines, line))
        if (line.starts_with("server:")) out.server = static_cast<pid_t>(std::stol(line.substr(7)));
    out.reached = out.server > 0 && wait_for([&] { return reached(out.server); }, limit);
    kill_child_and_server(child, out.server, lines);
    return out;
}

KilledWriter read_commits_then_kill(pid_t child, int fd, std::size_t want) {
    KilledWriter out;
    FILE* lines = fdopen(fd, "r");
    std::string line;
    // The set counts an id reported twice once.
    while (out.committed.size() < want && next_line(lines, line)) {
        if (line.starts_with("server:")) out.server = static_cast<pid_t>(std::stol(line.substr(7)));
        if (line.starts_with("committed:")) out.committed.insert(line.substr(10));
    }
    kill_child_and_server(child, out.server, lines);
    return out;
}

std::set<std::string> stored_note_ids(const DbState& state) {
    auto sender = MUST(db_state_worker_sender(state));
    auto stored = MUST(db_worker_call<Rows>(sender, DbWorkerRequestKind::readonly_query, [](DbWorkerSession& s) {
        return s.executor().db_query("SELECT id::text AS id FROM canvas_note");
    }));
    std::set<std::string> ids;
    for (const auto& row : stored) ids.insert(row["id"].get<std::string>());
    return ids;
}

} // namespace merivane::db::test
