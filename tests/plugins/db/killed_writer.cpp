#include "killed_writer.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>

#include "plugins/db/state/db_state.hpp"
#include "plugins/db/state/db_state_config.hpp"
#include "plugins/db/worker/client.hpp"
#include "plugins/db/worker/worker_session.hpp"
#include "support/result.hpp"

namespace merivane::db::test {

KilledWriter read_commits_then_kill(pid_t child, int fd, std::size_t want) {
    KilledWriter out;
    FILE* lines = fdopen(fd, "r");
    char buffer[160];
    while (out.committed.size() < want && std::fgets(buffer, sizeof(buffer), lines)) {
        std::string line(buffer);
        while (!line.empty() && line.back() == '\n') line.pop_back();
        if (line.starts_with("server:")) out.server = static_cast<pid_t>(std::stol(line.substr(7)));
        if (line.starts_with("committed:")) out.committed.insert(line.substr(10));
    }
    if (out.server > 0) kill(out.server, SIGKILL);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::fclose(lines);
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
