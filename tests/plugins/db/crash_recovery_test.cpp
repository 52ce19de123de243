#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "db_test_server.hpp"
#include "plugins/db/state/db_state.hpp"
#include "support/env.hpp"
#include "killed_writer.hpp"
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

constexpr const char* kFirstStartVariable = "MERIVANE_DB_TEST_FIRST_START_DIR";

// Runs before the test runner when the process was started as the writer or the first start.
const bool helper_started = [] {
    if (auto dir = env::get(kWriterVariable)) run_writer(*dir);
    if (auto dir = env::get(kFirstStartVariable)) {
        auto host = EngineHost::start(*dir);
        std::_Exit(host ? 0 : 1);
    }
    return false;
}();

// This test binary again, with `variable` naming `dir`; stdout to `out_fd` when given.
pid_t start_helper(const char* variable, const fs::path& dir, int out_fd = -1) {
    return test::start_test_child({{variable, dir.string()}}, out_fd);
}

// The pid of a child of `parent` with this command name, or 0.
pid_t child_named(pid_t parent, const std::string& comm) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || line.substr(open + 1, close - open - 1) != comm)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

// initdb must not outlive the program that started it: a later start would make the cluster
// anew while it still writes. Held stopped, it cannot finish on its own before the check.
TEST(CrashRecovery, InitdbEndsWithTheProgramThatStartedIt) {
    test::TempDir dir;
    const pid_t program = start_helper(kFirstStartVariable, dir.path() / "db");
    ASSERT_GT(program, 0);
    pid_t initdb = 0;
    ASSERT_TRUE(test::wait_for([&] { return (initdb = child_named(program, "initdb")) != 0; }));
    kill(initdb, SIGSTOP);
    kill(program, SIGKILL);
    int status = 0;
    waitpid(program, &status, 0);
    const bool ended = test::wait_for([&] { return !process::alive(initdb); }, std::chrono::seconds(10));
    if (!ended) kill(initdb, SIGKILL);
    EXPECT_TRUE(ended) << "initdb outlived the program";

    auto host = MUST(EngineHost::start(dir.path() / "db"));
    EXPECT_TRUE(host->initialized_cluster());
    EXPECT_EQ(MUST(MUST(host->connect(kWorkspaceDatabase))->query("SELECT 1 AS one"))[0]["one"], 1);
}

// The program and its server die at once (SIGKILL, no shutdown checkpoint): the next start must
// replay the write-ahead log and find every row whose commit was reported.
TEST(CrashRecovery, KilledProgramAndServerLoseNoCommittedRowAndTheNextStartRecovers) {
    test::TempDir dir;
    test::seed_initialized_cluster(dir.path() / "db");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = start_helper(kWriterVariable, dir.path(), out[1]);
    ASSERT_GE(child, 0);
    ::close(out[1]);
    const auto run = test::read_commits_then_kill(child, out[0], 40);
    const std::set<std::string>& committed = run.committed;
    const pid_t server = run.server;
    ASSERT_GT(server, 0);
    ASSERT_EQ(committed.size(), 40u) << "the writer stopped early";
    EXPECT_TRUE(test::wait_for([&] { return !process::alive(server); }));

    env::set("APP_DATA_DIR", dir.path().string());
    auto state = db_state_init({});
    const auto present = test::stored_note_ids(state);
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
