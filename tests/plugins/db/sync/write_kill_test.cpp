#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "../db_test_server.hpp"
#include "../worker_fixture.hpp"
#include "plugins/db/state/sync_write_tick.hpp"
#include "plugins/db/sync/catalogue.hpp"
#include "plugins/db/sync/transport/shape_transport.hpp"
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

DbStateConfig kill_test_config() {
    DbStateConfig c;
    c.validate_sync_tables = [] { return validate_sync_tables(); };
    c.build_sync_client = build_sync_http_client;
    return c;
}

DbSyncTickEnvironment kill_test_env(std::string api) {
    DbSyncTickEnvironment e;
    e.api_base_url = [api]() -> Result<std::string> { return api; };
    e.auth.credentials = [](const std::string& user) -> Result<std::variant<SyncTickAccess, DbSyncTickOutput>> {
        return std::variant<SyncTickAccess, DbSyncTickOutput>(SyncTickAccess{"kill-token", user, 1});
    };
    e.auth.matches = [](const SyncTickAccess&, const std::string&) { return true; };
    return e;
}

Result<DbSyncTickOutput> kill_test_tick(const DbState& state, const std::string& api, bool read) {
    const auto generation = state.with_scheduler([](DbSyncSchedulerState& s) {
        s.running = true;
        s.halted = false;
        return s.generation;
    });
    const auto timings = db_sync_resolve_timings(std::nullopt, "");
    return read ? sync_read_tick(timings, state, kill_test_env(api), generation)
                : sync_write_tick(timings, state, kill_test_env(api), generation);
}

// The child: a signed-in user's local note, then one write tick that the peer never answers.
[[noreturn]] void run_sync_writer(const std::string& dir, const std::string& api) {
    env::set("APP_DATA_DIR", dir);
    auto state = db_state_init(kill_test_config());
    const auto server = MUST(db_state_call<pid_t>(state, DbWorkerRequestKind::mutation, [](DbWorkerSession& s) -> Result<pid_t> {
        auto& sql = s.executor();
        TRY(sql.db_execute("UPDATE app_state SET last_authenticated_user_id = $1::uuid WHERE id = 1", {kKillUser}));
        TRY(sql.db_execute("INSERT INTO cef_profile (id, user_id, name, is_default) VALUES ($1::uuid, $2::uuid, 'D', true)",
                           {kKillProfile, kKillUser}));
        TRY(sql.db_execute("INSERT INTO context (id, user_id, cef_profile_id, title, color) VALUES ($1::uuid, $2::uuid, "
                           "$3::uuid, 'K', '#112233')",
                           {kKillContext, kKillUser, kKillProfile}));
        TRY(sql.db_execute("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES ($1::uuid, "
                           "$2::uuid, 0, 0, 'survives')",
                           {kKillNote, kKillContext}));
        // Written well before the send the test backdates.
        for (const char* table : {"cef_profile", "context", "canvas_note"})
            TRY(sql.db_execute(std::string("UPDATE ") + table + " SET updated_at = now() - interval '10 minutes'"));
        return s.host()->server_pid();
    }));
    std::printf("server:%d\n", static_cast<int>(server));
    std::fflush(stdout);
    (void)kill_test_tick(state, api, false);
    for (;;) pause();
}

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
    writes.script({.mode = WritePeer::Mode::apply_then_stall});

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        setenv(kKillWriterDir, dir.path().c_str(), 1);
        setenv(kKillWriterApi, peer.api_url().c_str(), 1);
        execl("/proc/self/exe", "db_tests", "--gtest_filter=-*", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    ::close(out[1]);
    pid_t server = 0;
    FILE* lines = fdopen(out[0], "r");
    char buffer[160];
    while (server == 0 && std::fgets(buffer, sizeof(buffer), lines)) {
        const std::string line(buffer);
        if (line.starts_with("server:")) server = static_cast<pid_t>(std::stol(line.substr(7)));
    }
    const bool held = wait_for([&] { return writes.holding(); }, std::chrono::seconds(60));
    if (server > 0) kill(server, SIGKILL);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::fclose(lines);
    writes.release();
    ASSERT_GT(server, 0);
    ASSERT_TRUE(held) << "the peer never received the batch";
    EXPECT_TRUE(wait_for([&] { return !process::alive(server); }));

    env::set("APP_DATA_DIR", dir.path().string());
    auto state = db_state_init(kill_test_config());
    auto sql = [&](const std::string& statement) {
        return MUST(db_state_call<Rows>(state, DbWorkerRequestKind::mutation,
                                        [statement](DbWorkerSession& s) { return s.executor().db_query(statement); }));
    };
    EXPECT_EQ(sql("SELECT status FROM sync_outbox_batch")[0]["status"], "sending");
    sql("UPDATE sync_outbox_batch SET sent_at = now() - interval '3 minutes'");
    auto replayed = kill_test_tick(state, peer.api_url(), false);
    ASSERT_TRUE(replayed) << replayed.error().render();
    EXPECT_EQ(replayed->status, DbSyncTickStatus::Sent);
    const auto posts = writes.posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].body, posts[0].body);
    for (const auto& m : MUST(parse_json(posts[0].body))["mutations"])
        EXPECT_EQ(writes.applied(m["client_mutation_id"].get<std::string>()), 1);
    ASSERT_TRUE(kill_test_tick(state, peer.api_url(), true));
    EXPECT_EQ(sql("SELECT status FROM sync_outbox_batch")[0]["status"], "echoed");
    const auto note = sql("SELECT content, synced FROM canvas_note");
    ASSERT_EQ(note.size(), 1u);
    EXPECT_EQ(note[0]["content"], "survives");
    EXPECT_EQ(note[0]["synced"], true);
    EXPECT_EQ(writes.row("canvas_note", kKillNote)["content"], "survives");
    db_state_shutdown(state);
    env::unset("APP_DATA_DIR");
}

} // namespace
} // namespace merivane::db::test
