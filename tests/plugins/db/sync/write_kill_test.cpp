/*
 * Kills a program between the moment the peer has applied its batch and the moment it would get
 * the answer, then restarts on the same data and checks that nothing is lost or applied twice. The
 * child announces itself through two environment variables and does its work during start-up,
 * before any test runs. The parent waits until the peer holds the request, kills the child, and
 * drives a write tick and a read tick itself. The write peer's counts and stored posts serve as
 * the server's side of the evidence.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "../db_test_server.hpp"
#include "../killed_writer.hpp"
#include "../worker_fixture.hpp"
#include "killed_sync.hpp"
#include "support/env.hpp"
#include "support/process.hpp"
#include "write_peer.hpp"
#include "types/db/db_command_records.hpp"

namespace merivane::db::test {
namespace {

constexpr const char* kKillWriterDir = "MERIVANE_DB_TEST_SYNC_WRITER_DIR";
constexpr const char* kKillWriterApi = "MERIVANE_DB_TEST_SYNC_WRITER_API";
constexpr const char* kKillUser = "71717171-0000-4000-8000-000000000001";
constexpr const char* kKillProfile = "72727272-0000-4000-8000-000000000001";
constexpr const char* kKillContext = "72727272-0000-4000-8000-000000000002";
constexpr const char* kKillNote = "72727272-0000-4000-8000-000000000003";

// The child: a signed-in user's local note, then one write tick that the peer never answers.
[[noreturn]] void run_sync_writer(const std::string& dir, const std::string& api) {
    run_killed_sync_child(dir, api, SyncTick::write, [](DbSqlExecutor& sql) -> Result<> {
        TRY(seed_killed_sync_owner(sql, kKillUser, kKillProfile, kKillContext));
        TRY(sql.db_execute("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES ($1::uuid, "
                           "$2::uuid, 0, 0, 'survives')",
                           {kKillNote, kKillContext}));
        // Written well before the send the test backdates.
        for (const char* table : {"cef_profile", "context", "canvas_note"})
            TRY(sql.db_execute(std::string("UPDATE ") + table + " SET updated_at = now() - interval '10 minutes'"));
        return {};
    });
}

// The initializer runs before main. With both variables set, run_sync_writer never returns and no
// test is started; in an ordinary run they are unset and nothing happens.
const bool sync_writer_started = [] {
    auto dir = env::get(kKillWriterDir);
    auto api = env::get(kKillWriterApi);
    if (dir && api) run_sync_writer(*dir, *api);
    return false;
}();

TEST(WriteKillTest, AKilledProgramLosesNoChangeAndItsBatchIsReplayedAndAppliedOnce) {
    TempDir dir;
    seed_initialized_cluster(dir.path() / "db");
    SyncPeer peer;
    WritePeer writes(peer, kKillUser);
    // Only the first request is scripted, so the replay gets a normal answer.
    writes.script({.mode = WritePeer::Mode::apply_then_stall});

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // The parent closes its own writing end afterwards; while it stayed open, the reading end
    // would never report end of file, even with the child gone.
    const pid_t child = start_test_child({{kKillWriterDir, dir.path().string()}, {kKillWriterApi, peer.api_url()}}, out[1]);
    ASSERT_GT(child, 0);
    ::close(out[1]);
    // holding() turns true only after the peer has applied the mutations, which puts the kill in
    // the gap where the outcome is unknown to the client.
    const auto run = kill_when(child, out[0], [&](pid_t) { return writes.holding(); }, std::chrono::seconds(60));
    const pid_t server = run.server;
    // Comes before the assertions, so the peer's handler is not left waiting out its 30 seconds if
    // one of them fails.
    writes.release();
    ASSERT_GT(server, 0);
    ASSERT_TRUE(run.reached) << "the peer never received the batch";
    // The database server can outlive the program that started it, and a second one must not open
    // the same data directory meanwhile.
    EXPECT_TRUE(wait_for([&] { return !process::alive(server); }));

    auto state = restart_killed_sync(dir.path());
    auto sql = [&](const std::string& statement) { return killed_sync_sql(state, statement); };
    EXPECT_EQ(sql("SELECT status FROM sync_outbox_batch")[0]["status"], "sending");
    // Makes the send look old enough to be repeated without a real wait. The rows were dated 10
    // minutes back, so they still precede the send at 3 minutes.
    sql("UPDATE sync_outbox_batch SET sent_at = now() - interval '3 minutes'");
    auto replayed = killed_sync_tick(state, peer.api_url(), SyncTick::write);
    ASSERT_TRUE(replayed) << replayed.error().render();
    EXPECT_EQ(replayed->status, DbSyncTickStatus::Sent);
    const auto posts = writes.posts();
    ASSERT_EQ(posts.size(), 2u);
    // Identical bytes mean identical mutation ids, by which the peer recognises the replay. That
    // is why the counts below stay at 1.
    EXPECT_EQ(posts[1].body, posts[0].body);
    for (const auto& m : MUST(parse_json(posts[0].body))["mutations"])
        EXPECT_EQ(writes.applied(m["client_mutation_id"].get<std::string>()), 1);
    // The write tick only delivers the batch; the rows come back as echoes with the read tick,
    // which settles the batch and marks the note as synced.
    ASSERT_TRUE(killed_sync_tick(state, peer.api_url(), SyncTick::read));
    EXPECT_EQ(sql("SELECT status FROM sync_outbox_batch")[0]["status"], "echoed");
    const auto note = sql("SELECT content, synced FROM canvas_note");
    ASSERT_EQ(note.size(), 1u);
    EXPECT_EQ(note[0]["content"], "survives");
    EXPECT_EQ(note[0]["synced"], true);
    EXPECT_EQ(writes.row("canvas_note", kKillNote)["content"], "survives");
    // Shut down while the temporary directory still exists, since it is removed at the end of the
    // test.
    db_state_shutdown(state);
    env::unset("APP_DATA_DIR");
}

} // namespace
} // namespace merivane::db::test
