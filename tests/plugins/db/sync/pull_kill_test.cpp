/*
 * Kills a syncing process and its database server while they write 20000 pulled notes, then
 * restarts on the same data directory and pulls again. The test binary plays both parts: started
 * with two environment variables set, it becomes the puller during static initialization, while
 * the parent serves the workspace through a SyncPeer and decides when to kill. Directory and peer
 * serve both runs, so they must outlive the child and the restart.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "../db_test_server.hpp"
#include "../killed_writer.hpp"
#include "../worker_fixture.hpp"
#include "killed_sync.hpp"
#include "support/env.hpp"
#include "support/process.hpp"
#include "sync_peer.hpp"

namespace merivane::db::test {
namespace {

constexpr const char* kPullKillDir = "MERIVANE_DB_TEST_SYNC_PULLER_DIR";
constexpr const char* kPullKillApi = "MERIVANE_DB_TEST_SYNC_PULLER_API";
constexpr const char* kPullKillUser = "81818181-0000-4000-8000-000000000001";
constexpr const char* kPullKillProfile = "82828282-0000-4000-8000-000000000001";
constexpr const char* kPullKillContext = "82828282-0000-4000-8000-000000000002";
constexpr int kPullKillNotes = 20000;

// The child: a signed-in user without local rows, then one read tick of the whole workspace.
[[noreturn]] void run_sync_puller(const std::string& dir, const std::string& api) {
    run_killed_sync_child(dir, api, SyncTick::read, [](DbSqlExecutor& sql) -> Result<> {
        // A read tick needs a user in app_state to read for, so the user is stored before the tick
        // runs.
        TRY(sql.db_execute("UPDATE app_state SET last_authenticated_user_id = $1::uuid WHERE id = 1", {kPullKillUser}));
        return {};
    });
}

// Initialized before main runs any test, so a child never gets as far as the tests:
// run_sync_puller does not return. In a normal run the variables are not set and the value is
// simply false.
const bool sync_puller_started = [] {
    auto dir = env::get(kPullKillDir);
    auto api = env::get(kPullKillApi);
    if (dir && api) run_sync_puller(*dir, *api);
    return false;
}();

Json pull_kill_note(int i) {
    // The 36 characters of the id and the closing zero fit into 40. The index fills the last
    // twelve hex digits, which keeps the ids distinct: 255 ends in 0000000000ff.
    char id[40];
    std::snprintf(id, sizeof(id), "83838383-0000-4000-8000-%012x", i);
    return killed_sync_note(id, kPullKillContext, "note");
}

// A first pull killed (program and server) while it writes its notes, then a restart and another
// read: every note arrives once, and the shape is live.
TEST(PullKillTest, AKilledFirstPullLosesAndDoublesNothingAfterTheRestart) {
    TempDir dir;
    seed_initialized_cluster(dir.path() / "db");
    SyncPeer peer;
    serve_killed_sync_workspace(peer, kPullKillUser, kPullKillProfile, kPullKillContext);
    std::vector<Json> notes;
    for (int i = 0; i < kPullKillNotes; ++i) notes.push_back(pull_kill_note(i));
    peer.change("canvas-note", std::move(notes), {});

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // The parent closes its own copy of the write end right afterwards, because a pipe reports end
    // of file only once all its write ends are closed.
    const pid_t child = start_test_child({{kPullKillDir, dir.path().string()}, {kPullKillApi, peer.api_url()}}, out[1]);
    ASSERT_GT(child, 0);
    ::close(out[1]);
    const auto notes_asked = [&] {
        for (const auto& seen : peer.seen())
            if (seen.shape == "canvas-note") return true;
        return false;
    };
    // A running INSERT alone could belong to a shape read before the notes, so the peer must also
    // have been asked for canvas-note.
    const auto run = kill_when(child, out[0], [&](pid_t server) { return notes_asked() && server_running(server, {"INSERT"}); },
                               std::chrono::seconds(120));
    const pid_t server = run.server;
    ASSERT_GT(server, 0);
    ASSERT_TRUE(run.reached) << "the notes were never being written";
    // The restart uses the same cluster directory, so the old server has to be gone first.
    EXPECT_TRUE(wait_for([&] { return !process::alive(server); }));

    auto state = restart_killed_sync(dir.path());
    auto sql = [&](const std::string& statement) { return killed_sync_sql(state, statement); };
    // Nothing of the killed response's transaction stayed.
    const auto before = sql("SELECT count(*) AS n FROM canvas_note")[0]["n"].get<int>();
    // Both numbers fit a response written in one transaction: 0 if the kill came before the
    // commit, 20000 if it came just after. Anything between would be a partly kept response.
    EXPECT_TRUE(before == 0 || before == kPullKillNotes) << before;
    auto pulled = killed_sync_tick(state, peer.api_url(), SyncTick::read);
    ASSERT_TRUE(pulled) << pulled.error().render();
    // A lost note lowers n, and a doubled one makes n larger than ids. The flags show that pulled
    // rows do not count as local changes.
    const auto counted = sql("SELECT count(*) AS n, count(DISTINCT id) AS ids, bool_and(NOT new AND NOT deleted) AS clean "
                             "FROM canvas_note");
    EXPECT_EQ(counted[0]["n"], kPullKillNotes);
    EXPECT_EQ(counted[0]["ids"], kPullKillNotes);
    EXPECT_EQ(counted[0]["clean"], true);
    EXPECT_TRUE(sql("SELECT 1 AS n FROM meta.pool_change_log").empty());
    const auto shape = sql("SELECT status FROM sync_shape_state WHERE shape_key = 'canvas_note'");
    ASSERT_EQ(shape.size(), 1u);
    EXPECT_EQ(shape[0]["status"], "live");
    db_state_shutdown(state);
    env::unset("APP_DATA_DIR");
}

} // namespace
} // namespace merivane::db::test
