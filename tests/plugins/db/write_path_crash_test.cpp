/*
 * Checks that a note whose mutation was answered is still stored after the program and its
 * database server are killed. The test starts its own binary again as a child, with the variables
 * below telling it to be the writer. The child sends its server's pid and then each answered note
 * id through a pipe. The parent collects a set number of ids, waits for the killed server to end,
 * and opens the same data directory to look for them.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "db_test_server.hpp"
#include "plugins/db/state/db_client_calls.hpp"
#include "plugins/db/state/db_state.hpp"
#include "support/env.hpp"
#include "support/process.hpp"
#include "killed_writer.hpp"
#include "worker_fixture.hpp"

namespace merivane::db {
namespace {

namespace fs = std::filesystem;
using types::args::ExecuteMutationInput;
// Its presence alone turns a process into the writer; its value is the data directory, which the
// parent opens again afterwards.
constexpr const char* kMutationWriterVariable = "MERIVANE_DB_TEST_MUTATION_WRITER_DIR";
// With more than one writer, they write at once through the program's own dispatch, whose note
// creates the worker writes in groups: their statements and the group's COMMIT in one pipeline.
constexpr const char* kMutationWritersVariable = "MERIVANE_DB_TEST_MUTATION_WRITERS";

// The writer process: commits one note after another through the worker's mutation path (live
// batch, change log, follow-up steps) and reports each id after its mutation answered, until it
// is killed together with its server.
[[noreturn]] void run_mutation_writer(const std::string& dir, int writers) {
    env::set("APP_DATA_DIR", dir);
    DbStateConfig config;
    // A single writer waits for each answer before sending its next note, so its writes never
    // queue behind one another.
    if (writers == 1)
        config.worker.mutation_handler = [](DbSqlExecutor& tx, const MutationRequest& request) -> Result<> {
            const auto& args = std::get<ExecuteMutationInput::CanvasNoteCreate>(std::get<ExecuteMutationInput>(request));
            return tx.db_execute("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) "
                                 "VALUES ($1::uuid, $2::uuid, 0, 0, 'x')",
                                 {args.id, args.context_id});
        };
    auto state = db_state_init(std::move(config));
    auto sender = MUST(db_state_worker_sender(state));
    using Opened = std::pair<pid_t, std::string>; // server pid, context id
    const auto opened = MUST(db_worker_call<Opened>(
        sender, DbWorkerRequestKind::readonly_query, [](DbWorkerSession& s) -> Result<Opened> {
            auto rows = TRY(s.executor().db_query("INSERT INTO context (title, color, cef_profile_id) SELECT 'Crash', "
                                                  "'#112233', id FROM cef_profile RETURNING id::text AS id"));
            return std::pair{s.host()->server_pid(), rows.at(0)["id"].get<std::string>()};
        }));
    // In the child stdout leads to a pipe and is fully buffered: without the flush, lines could be
    // lost with the killed process.
    std::printf("server:%d\n", static_cast<int>(opened.first));
    std::fflush(stdout);
    std::mutex out;
    const auto write_notes = [&](int writer) {
        for (int i = 0;; ++i) {
            // Writer 2's note 7 becomes 00000000-0000-4000-8002-000000000007, so two writers never
            // produce the same id.
            const std::string id = fmt::format("00000000-0000-4000-8{:03}-{:012}", writer, i);
            types::args::CanvasNoteCreateArgs args;
            args.id = id;
            args.context_id = opened.second;
            args.scale = 1.0;
            args.content = "x";
            // The id is printed only after the answer. A kill in between leaves a note that is
            // stored but unreported, so the test asks only that reported ids are stored, not the
            // reverse.
            MUST(db_state_execute_mutation(
                state, ExecuteMutationInput(std::in_place_index<ExecuteMutationInput::CanvasNoteCreate>, std::move(args))));
            std::lock_guard lock(out);
            std::printf("committed:%s\n", id.c_str());
            std::fflush(stdout);
        }
    };
    std::vector<std::thread> others;
    // The calling thread is writer 0: with 4 writers this starts threads 1 to 3, with one it
    // starts none.
    for (int writer = 1; writer < writers; ++writer) others.emplace_back(write_notes, writer);
    write_notes(0);
    std::abort(); // not reached: the writers write until the process is killed
}

// Runs during static initialization, before main, and never returns in the writer, so the child
// runs no test. A count that is not a number reads as 0 and is raised to 1.
const bool mutation_writer_started = [] {
    if (auto dir = env::get(kMutationWriterVariable))
        run_mutation_writer(*dir, std::max(1, std::atoi(env::get(kMutationWritersVariable).value_or("1").c_str())));
    return false;
}();

class WritePathCrash : public ::testing::TestWithParam<int> {};

// One writer through a handler of one INSERT, and four at once through the program's dispatch.
TEST_P(WritePathCrash, MutationsAnsweredBeforeKillOfProgramAndServerAreThereAfterRestart) {
    const int writers = GetParam();
    test::TempDir dir;
    test::seed_initialized_cluster(dir.path() / "db");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = test::start_test_child(
        {{kMutationWriterVariable, dir.path().string()}, {kMutationWritersVariable, std::to_string(writers)}}, out[1]);
    // The parent must close its copy of the write end, since a pipe reports end of file only once
    // every write end is closed.
    ASSERT_GT(child, 0);
    ::close(out[1]);
    // The total over all writers, 30 or 120; no single writer has to reach 30.
    const std::size_t want = 30u * static_cast<std::size_t>(writers);
    const auto run = test::read_commits_then_kill(child, out[0], want);
    const std::set<std::string>& committed = run.committed;
    const pid_t server = run.server;
    ASSERT_GT(server, 0);
    ASSERT_EQ(committed.size(), want) << "the writers stopped early";
    // PostgreSQL allows one server per data directory, so the old one must be gone before the
    // restart below.
    EXPECT_TRUE(test::wait_for([&] { return !process::alive(server); }));

    env::set("APP_DATA_DIR", dir.path().string());
    auto state = db_state_init({});
    const auto present = test::stored_note_ids(state);
    for (const auto& id : committed) EXPECT_TRUE(present.contains(id)) << id << " of " << present.size();
    auto leftover = MUST(db_worker_call<Rows>(MUST(db_state_worker_sender(state)), DbWorkerRequestKind::readonly_query, [](DbWorkerSession& s) {
        return s.executor().db_query("SELECT count(*)::int8 AS n FROM meta.pool_change_log");
    }));
    EXPECT_EQ(leftover[0]["n"], 0) << "committed batches leave no change-log entries behind";
    // Shut down while the directory still exists: dir was declared first, so it is destroyed last.
    db_state_shutdown(state);
    env::unset("APP_DATA_DIR");
}

INSTANTIATE_TEST_SUITE_P(Writers, WritePathCrash, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Writers"; });

} // namespace
} // namespace merivane::db
