#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "plugins/db/commands/status_commands.hpp"
#include "plugins/db/state/db_client_calls.hpp"
#include "support/process.hpp"
#include "worker_fixture.hpp"

namespace merivane::db {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the worker's session tells of its server, read on the worker thread.
struct ServerView {
    pid_t pid = 0;
    fs::path socket_dir;
    fs::path cluster_dir;
};

// A worker over a server of its own (a seeded cluster in the test's data folder), so that the
// server can be killed without touching the shared one.
class ServerRecovery : public test::WorkerTest {
protected:
    void SetUp() override {
        WorkerTest::SetUp();
        test::seed_initialized_cluster(dir_.path() / "db");
        auto c = config();
        c.worker.start_engine = DbWorkerEnvironment().start_engine; // the program's own server
        // As many restarts as the program makes, after shorter pauses.
        c.worker.server_restart_delays = {0ms, 50ms, 100ms, 200ms, 400ms};
        start(std::move(c));
        ASSERT_TRUE(probe_db_embedded(*state_).has_value());
    }
    Result<ServerView> view() {
        return db_state_call<ServerView>(*state_, DbWorkerRequestKind::probe, [](DbWorkerSession& s) -> Result<ServerView> {
            return ServerView{s.host()->server_pid(), s.host()->socket_dir(), s.host()->cluster_dir()};
        });
    }
    Result<Rows> write(const std::string& sql, std::vector<Json> params = {}) {
        return db_state_call<Rows>(*state_, DbWorkerRequestKind::mutation,
                                   [&](DbWorkerSession& s) { return s.executor().db_query(sql, params); });
    }
    static bool reaped(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }
};

TEST_F(ServerRecovery, KilledServerIsReapedAtOnceAndEveryConnectionComesBack) {
    const auto before = MUST(view());
    const auto id = MUST(write("INSERT INTO context (title, color, cef_profile_id) SELECT 'Kept', '#112233', id "
                               "FROM cef_profile WHERE is_default RETURNING id::text AS id"))[0]["id"];
    ASSERT_EQ(::kill(before.pid, SIGKILL), 0);
    EXPECT_TRUE(test::wait_for([&] { return reaped(before.pid); }, 5s)) << "the killed server stays a zombie";

    const auto started = std::chrono::steady_clock::now();
    Result<Rows> written = fail("not tried");
    ASSERT_TRUE(test::wait_for([&] { return (written = write("UPDATE context SET title = 'After' WHERE id = $1::uuid "
                                                             "RETURNING title", {id})).has_value(); },
                               10s))
        << written.error().render();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(*written, (Rows{Json{{"title", "After"}}})) << "the row written before the kill is there";

    const auto after = MUST(view());
    EXPECT_NE(after.pid, before.pid);
    EXPECT_FALSE(fs::exists(before.socket_dir)) << "the killed server's socket folder is left behind";
    EXPECT_TRUE(state_->worker_running());
    EXPECT_EQ(state_->last_error(), std::nullopt);
    // The read-only connections serve again, on the calling thread.
    EXPECT_EQ(MUST(db_worker_readonly_query(*state_, "SELECT title FROM context WHERE id = $1::uuid", {id})),
              (Rows{Json{{"title", "After"}}}));
}

TEST_F(ServerRecovery, ServerThatDiesOnEveryRestartLeavesTheWorkerStoppedWithItsReason) {
    const auto server = MUST(view());
    // Read only at start: the running server does not notice, each restart fails on it, with a
    // FATAL line and then the server's own lines about its shutdown.
    std::ofstream(server.cluster_dir / "recovery.signal").flush();
    ASSERT_EQ(::kill(server.pid, SIGKILL), 0);

    const std::string expected = "embedded DB server stopped (exit status 1) and was not restarted: ";
    ASSERT_TRUE(test::wait_for([&] { return state_->last_error().value_or("").starts_with(expected); }, 30s))
        << state_->last_error().value_or("(none)");
    const std::string text = *state_->last_error();
    EXPECT_TRUE(text.ends_with("FATAL:  must specify restore_command when standby mode is not enabled")) << text;
    EXPECT_FALSE(state_->worker_running());
    const auto status = MUST(get_db_embedded_status(*state_));
    EXPECT_FALSE(status.worker_running);
    EXPECT_EQ(status.startup_error, text);

    // Calls are answered at once with the reason, and no more restarts are tried.
    const auto asked = std::chrono::steady_clock::now();
    auto refused = write("SELECT 1 AS one");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().render(), text);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    auto read = db_worker_readonly_query(*state_, "SELECT 1 AS one", {});
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().render(), text);
}

using WorkerConnection = test::WorkerTest;
using WorkerStorage = test::WorkerTest;

// A server that runs on but ended the worker's own session (a backend that crashed or was
// terminated) gets a new connection.
TEST_F(WorkerConnection, BrokenOneIsOpenedAgain) {
    auto& state = start();
    auto sender = MUST(db_state_worker_sender(state));
    auto backend = [&] {
        return db_worker_call<int>(sender, DbWorkerRequestKind::mutation, [](DbWorkerSession& s) -> Result<int> {
            TRY(s.connection().query("SELECT 1 AS one"));
            return s.connection().backend_pid();
        });
    };
    const int first = MUST(backend());
    auto owner = MUST(test::shared_server().host().connect("postgres"));
    MUST(owner->query("SELECT pg_terminate_backend($1::int)", {first}));
    Result<int> again = fail("not tried");
    ASSERT_TRUE(test::wait_for([&] { return (again = backend()).has_value(); }, 10s)) << again.error().render();
    EXPECT_NE(*again, first);
    EXPECT_TRUE(state.worker_running());
}

TEST_F(WorkerStorage, DataFolderIsPrivateFromTheStart) {
    auto& state = start();
    ASSERT_TRUE(state.storage_dir().has_value());
    EXPECT_EQ(fs::status(*state.storage_dir()).permissions(), fs::perms::owner_all);
    EXPECT_FALSE(state.worker_running()) << "no worker, no server: the state alone made it private";
}

} // namespace
} // namespace merivane::db
