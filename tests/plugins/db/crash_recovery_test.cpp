#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "db_test_server.hpp"
#include "plugins/db/state/db_state.hpp"
#include "support/env.hpp"
#include "worker_fixture.hpp"

namespace merivane::db {
namespace {

namespace fs = std::filesystem;
constexpr const char* kWriterVariable = "MERIVANE_DB_TEST_WRITER_DIR";

// The writer process: reports its server's pid, then commits one note after another through the
// worker's own transaction path and reports each committed id on stdout, until it is killed.
[[noreturn]] void run_writer(const std::string& dir) {
    env::set("APP_DATA_DIR", dir);
    auto state = db_state_init({});
    auto sender = MUST(db_state_worker_sender(state));
    const pid_t server = MUST(db_worker_call<pid_t>(sender, DbWorkerRequestKind::mutation, [](DbWorkerSession& s) -> Result<pid_t> {
        return s.host()->server_pid();
    }));
    std::printf("server:%d\n", static_cast<int>(server));
    std::fflush(stdout);
    // Each row in its own transaction, committed before the id is reported.
    auto committed = [&](std::string sql, std::vector<Json> params) {
        return MUST(db_worker_call<std::string>(sender, DbWorkerRequestKind::mutation, [&](DbWorkerSession& s) -> Result<std::string> {
            auto tx = TRY(DbTransaction::begin(s.connection()));
            auto id = TRY(tx->db_query_optional_text(sql, params));
            TRY(tx->commit());
            return *id;
        }));
    };
    const auto context = committed(
        "INSERT INTO context (title, color, cef_profile_id) SELECT 'Crash', '#112233', id FROM cef_profile "
        "RETURNING id::text AS id",
        {});
    for (;;) {
        auto id = committed("INSERT INTO canvas_note (context_id, position_x, position_y, content) VALUES ($1::uuid, 0, 0, 'x') "
                            "RETURNING id::text AS id",
                            {context});
        std::printf("committed:%s\n", id.c_str());
        std::fflush(stdout);
    }
}

// Runs before the test runner when the process was started as the writer.
const bool writer_started = [] {
    if (auto dir = env::get(kWriterVariable)) run_writer(*dir);
    return false;
}();

// The program and its server die at once (SIGKILL, no shutdown checkpoint): the next start must
// replay the write-ahead log and find every row whose commit was reported.
TEST(CrashRecovery, KilledProgramAndServerLoseNoCommittedRowAndTheNextStartRecovers) {
    test::TempDir dir;
    test::seed_initialized_cluster(dir.path() / "db");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        setenv(kWriterVariable, dir.path().c_str(), 1);
        execl("/proc/self/exe", "db_tests", "--gtest_filter=-*", static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    std::set<std::string> committed;
    pid_t server = 0;
    char buffer[128];
    while (committed.size() < 40 && std::fgets(buffer, sizeof(buffer), lines)) {
        std::string line(buffer);
        while (!line.empty() && line.back() == '\n') line.pop_back();
        if (line.starts_with("server:")) server = static_cast<pid_t>(std::stol(line.substr(7)));
        if (line.starts_with("committed:")) committed.insert(line.substr(10)); // other lines are logs
    }
    ASSERT_GT(server, 0);
    kill(server, SIGKILL);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::fclose(lines);
    ASSERT_EQ(committed.size(), 40u) << "the writer stopped early";
    EXPECT_TRUE(test::wait_for([&] { return !process::alive(server); }));

    env::set("APP_DATA_DIR", dir.path().string());
    auto state = db_state_init({});
    auto sender = MUST(db_state_worker_sender(state));
    auto stored = MUST(db_worker_call<Rows>(sender, DbWorkerRequestKind::readonly_query, [](DbWorkerSession& s) {
        return s.executor().db_query("SELECT id::text AS id FROM canvas_note");
    }));
    std::set<std::string> present;
    for (const auto& row : stored) present.insert(row["id"].get<std::string>());
    EXPECT_GE(present.size(), committed.size());
    for (const auto& id : committed) EXPECT_TRUE(present.contains(id)) << id << " of " << present.size();
    db_state_shutdown(state);
    env::unset("APP_DATA_DIR");
}

TEST(CrashRecovery, SecondHostOnTheSameDataFailsAndTheFirstKeepsWorking) {
    test::TempDir dir;
    test::seed_initialized_cluster(dir.path() / "db");
    auto first = MUST(EngineHost::start(dir.path() / "db"));
    auto conn = MUST(first->connect(kWorkspaceDatabase));
    const std::string first_socket = first->socket_dir().string();
    // Another program's runtime folder: its socket folder would live elsewhere.
    const std::string runtime = (dir.path() / "other-runtime").string();
    std::filesystem::create_directories(runtime);
    const auto saved_tmpdir = env::get("TMPDIR");
    env::set("TMPDIR", runtime);
    auto second = EngineHost::start(dir.path() / "db");
    if (saved_tmpdir) env::set("TMPDIR", *saved_tmpdir);
    else env::unset("TMPDIR");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().render(), kFolderInUse);
    EXPECT_EQ(second.error().render(), "the database folder is in use by another running program");
    EXPECT_TRUE(process::alive(first->server_pid()));
    EXPECT_TRUE(std::filesystem::exists(first_socket));
    EXPECT_EQ(MUST(conn->query("SELECT 1 AS one"))[0]["one"], 1) << "the first program's connection survives";
    EXPECT_EQ(MUST(MUST(first->connect(kWorkspaceDatabase))->query("SELECT 2 AS two"))[0]["two"], 2);
}

} // namespace
} // namespace merivane::db
