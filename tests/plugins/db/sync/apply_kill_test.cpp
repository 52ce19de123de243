#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "../db_test_server.hpp"
#include "../killed_writer.hpp"
#include "../worker_fixture.hpp"
#include "killed_sync.hpp"
#include "support/env.hpp"
#include "support/process.hpp"
#include "sync_peer.hpp"
#include "types/db/db_command_records.hpp"
#include "write_peer.hpp"

// Programs killed (with their server) while a response's rows are being applied: a later page of
// a first pull, or the echoes of the program's own pushed writes. After the restart every
// committed response is there whole, nothing is doubled, and the next ticks finish the work.
namespace merivane::db::test {
namespace {

constexpr const char* kApplyKillDir = "MERIVANE_DB_TEST_APPLY_KILL_DIR";
constexpr const char* kApplyKillApi = "MERIVANE_DB_TEST_APPLY_KILL_API";
constexpr const char* kApplyKillMode = "MERIVANE_DB_TEST_APPLY_KILL_MODE";
constexpr const char* kApplyKillUser = "91919191-0000-4000-8000-000000000001";
constexpr const char* kApplyKillProfile = "92929292-0000-4000-8000-000000000001";
constexpr const char* kApplyKillContext = "92929292-0000-4000-8000-000000000002";
constexpr int kPageNotes = 5000; // five set statements a page, four of them in one pipeline
constexpr int kPages = 6;
constexpr int kEchoNotes = 4000;

std::string note_id(int i) {
    char id[40];
    std::snprintf(id, sizeof(id), "93939393-0000-4000-8000-%012x", i);
    return id;
}

Result<> sign_in(DbSqlExecutor& sql) {
    TRY(sql.db_execute("UPDATE app_state SET last_authenticated_user_id = $1::uuid WHERE id = 1", {kApplyKillUser}));
    return {};
}

// The user's own workspace, written locally: a profile, a context and its notes.
Result<> local_workspace(DbSqlExecutor& sql) {
    TRY(seed_killed_sync_owner(sql, kApplyKillUser, kApplyKillProfile, kApplyKillContext));
    TRY(sql.db_execute("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) SELECT ('93939393-0000-4000-8000-' "
                       "|| lpad(to_hex(i), 12, '0'))::uuid, $1::uuid, i, 0, 'local ' || i FROM generate_series(0, $2::int - 1) i",
                       {kApplyKillContext, kEchoNotes}));
    return {};
}

// The child: the ticks a running scheduler would make, until it is killed. "pull": read ticks of
// a signed-in user without local rows; "echo": write ticks until nothing is left to send, then
// read ticks that bring the echoes back.
[[noreturn]] void run_apply_kill_child(const std::string& dir, const std::string& api, const std::string& mode) {
    env::set("APP_DATA_DIR", dir);
    auto state = db_state_init(killed_sync_config());
    const bool echo = mode == "echo";
    const auto server = MUST(db_state_call<pid_t>(state, DbWorkerRequestKind::mutation, [echo](DbWorkerSession& s) -> Result<pid_t> {
        TRY(echo ? local_workspace(s.executor()) : sign_in(s.executor()));
        return s.host()->server_pid();
    }));
    std::printf("server:%d\n", static_cast<int>(server));
    std::fflush(stdout);
    if (echo)
        for (int i = 0; i < 200; ++i) {
            auto sent = killed_sync_tick(state, api, SyncTick::write);
            if (!sent || sent->status != DbSyncTickStatus::Sent) break;
        }
    for (;;) {
        (void)killed_sync_tick(state, api, SyncTick::read);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

const bool apply_kill_child_started = [] {
    auto dir = env::get(kApplyKillDir);
    auto api = env::get(kApplyKillApi);
    auto mode = env::get(kApplyKillMode);
    if (dir && api && mode) run_apply_kill_child(*dir, *api, *mode);
    return false;
}();

pid_t start_apply_kill_child(const std::filesystem::path& dir, const std::string& api, const char* mode, int out) {
    return start_test_child({{kApplyKillDir, dir.string()}, {kApplyKillApi, api}, {kApplyKillMode, mode}}, out);
}

// Read ticks until every shape is live (at most `ticks`); false when one fails or they run out.
bool read_until_live(const DbState& state, const std::string& api, int ticks) {
    for (int i = 0; i < ticks; ++i) {
        auto read = killed_sync_tick(state, api, SyncTick::read);
        if (!read) {
            ADD_FAILURE() << read.error().render();
            return false;
        }
        if (killed_sync_sql(state, "SELECT count(*) AS n FROM sync_shape_state WHERE status <> 'live'")[0]["n"] == 0) return true;
    }
    return false;
}

Json pulled_note(int i) { return killed_sync_note(note_id(i), kApplyKillContext, "page note"); }

// A first pull served in pages, killed while a page after the first is being written: what the
// restart finds is whole pages, and the next ticks go on from the stored position to the end.
TEST(ApplyKillTest, AFirstPullKilledInALaterPageKeepsWholePagesAndResumesFromItsPosition) {
    TempDir dir;
    seed_initialized_cluster(dir.path() / "db");
    SyncPeer peer;
    serve_killed_sync_workspace(peer, kApplyKillUser, kApplyKillProfile, kApplyKillContext);
    // The notes' pages by offset: "-1" the first, "<k>_0" the page k; the last one is up to date.
    std::vector<std::string> pages;
    for (int p = 0; p < kPages; ++p) {
        Json messages = Json::array();
        for (int i = p * kPageNotes; i < (p + 1) * kPageNotes; ++i)
            messages.push_back(Json{{"headers", {{"operation", "insert"}}}, {"value", pulled_note(i)}});
        pages.push_back(messages.dump());
    }
    std::mutex mutex;
    std::vector<std::string> offsets_asked;
    struct OtherHandlerGuard {
        SyncPeer& peer;
        ~OtherHandlerGuard() { peer.set_other({}); }
    } const guard{peer};
    peer.set_other([&](const testing::HttpServer::Received& r) -> std::optional<testing::HttpServer::Reply> {
        if (!r.target.starts_with("/api/sync/shapes/canvas-note?")) return std::nullopt;
        const auto at = r.target.find("offset=");
        const std::string offset = at == std::string::npos ? "" : r.target.substr(at + 7, r.target.find('&', at) - at - 7);
        {
            std::lock_guard lock(mutex);
            offsets_asked.push_back(offset);
        }
        const int page = offset == "-1" ? 0 : std::atoi(offset.c_str());
        testing::HttpServer::Reply reply{200,
                                         {{"content-type", "application/json"},
                                          {"electric-handle", "notes-handle"},
                                          {"electric-offset", std::to_string(std::min(page + 1, kPages)) + "_0"},
                                          {"electric-schema", "{}"}},
                                         page < kPages ? pages[page] : "[]"};
        if (page + 1 >= kPages) reply.headers.emplace_back("electric-up-to-date", "true");
        return reply;
    });
    const auto pages_asked = [&] {
        std::lock_guard lock(mutex);
        return offsets_asked.size();
    };

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = start_apply_kill_child(dir.path(), peer.api_url(), "pull", out[1]);
    ASSERT_GT(child, 0);
    ::close(out[1]);
    const auto run = kill_when(child, out[0], [&](pid_t server) { return pages_asked() >= 3 && server_running(server, {"INSERT", "UPDATE", "SELECT", "DELETE"}); },
                               std::chrono::seconds(120));
    ASSERT_GT(run.server, 0);
    ASSERT_TRUE(run.reached) << "the later pages were never being written";
    EXPECT_TRUE(wait_for([&] { return !process::alive(run.server); }));

    auto state = restart_killed_sync(dir.path());
    auto sql = [&](const std::string& statement) { return killed_sync_sql(state, statement); };
    const auto kept = sql("SELECT count(*) AS n, count(DISTINCT id) AS ids FROM canvas_note")[0];
    const int before = kept["n"].get<int>();
    EXPECT_EQ(kept["ids"], before);
    EXPECT_EQ(before % kPageNotes, 0) << "a page is applied whole or not at all: " << before;
    EXPECT_GE(before, kPageNotes) << "the first page was committed before the third was asked";
    const auto position = sql("SELECT \"offset\" FROM sync_shape_state WHERE shape_key = 'canvas_note'")[0]["offset"];
    EXPECT_EQ(position, std::to_string(before / kPageNotes) + "_0") << "the stored position is that of the last whole page";

    {
        std::lock_guard lock(mutex);
        offsets_asked.clear();
    }
    ASSERT_TRUE(read_until_live(state, peer.api_url(), 2 * kPages));
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(offsets_asked.empty());
        EXPECT_EQ(offsets_asked.front(), position.get<std::string>()) << "the restart goes on from its position";
    }
    const auto counted = sql("SELECT count(*) AS n, count(DISTINCT id) AS ids, bool_and(NOT new AND NOT deleted AND synced) AS "
                             "clean FROM canvas_note");
    EXPECT_EQ(counted[0]["n"], kPages * kPageNotes);
    EXPECT_EQ(counted[0]["ids"], kPages * kPageNotes);
    EXPECT_EQ(counted[0]["clean"], true);
    EXPECT_TRUE(sql("SELECT 1 AS n FROM meta.pool_change_log").empty());
    db_state_shutdown(state);
    env::unset("APP_DATA_DIR");
}

// Pushed writes killed while their echoes are being applied: after the restart every note is
// there once, nothing is sent again, and the next reads settle every mutation and batch.
TEST(ApplyKillTest, AProgramKilledWhileItsEchoesApplyLosesAndResendsNothing) {
    TempDir dir;
    seed_initialized_cluster(dir.path() / "db");
    SyncPeer peer;
    WritePeer writes(peer, kApplyKillUser);
    writes.echo_into_tables();

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = start_apply_kill_child(dir.path(), peer.api_url(), "echo", out[1]);
    ASSERT_GT(child, 0);
    ::close(out[1]);
    const auto echoes_asked = [&] {
        for (const auto& seen : peer.seen())
            if (seen.shape == "canvas-note") return true;
        return false;
    };
    const auto run = kill_when(child, out[0], [&](pid_t server) { return echoes_asked() && server_running(server, {"INSERT", "UPDATE", "SELECT", "DELETE"}); },
                               std::chrono::seconds(120));
    ASSERT_GT(run.server, 0);
    ASSERT_TRUE(run.reached) << "the echoes were never being applied";
    EXPECT_TRUE(wait_for([&] { return !process::alive(run.server); }));
    const auto posted = writes.posts().size();
    EXPECT_GE(posted, std::size_t(kEchoNotes / 100)) << "every note was pushed before the reads";

    auto state = restart_killed_sync(dir.path());
    auto sql = [&](const std::string& statement) { return killed_sync_sql(state, statement); };
    const auto notes = sql("SELECT count(*) AS n, count(DISTINCT id) AS ids FROM canvas_note")[0];
    EXPECT_EQ(notes["n"], kEchoNotes);
    EXPECT_EQ(notes["ids"], kEchoNotes);
    EXPECT_TRUE(sql("SELECT 1 FROM sync_outbox_mutation WHERE status NOT IN ('accepted_waiting_echo', 'echoed')").empty());

    auto again = killed_sync_tick(state, peer.api_url(), SyncTick::write);
    ASSERT_TRUE(again) << again.error().render();
    EXPECT_EQ(again->status, DbSyncTickStatus::Idle) << "nothing is sent again";
    EXPECT_EQ(writes.posts().size(), posted);
    ASSERT_TRUE(read_until_live(state, peer.api_url(), 20));

    const auto mutations = sql("SELECT client_mutation_id, status FROM sync_outbox_mutation");
    EXPECT_EQ(mutations.size(), std::size_t(kEchoNotes + 2));
    for (const auto& m : mutations) {
        EXPECT_EQ(m["status"], "echoed") << m.dump();
        EXPECT_EQ(writes.applied(m["client_mutation_id"].get<std::string>()), 1) << m.dump();
    }
    EXPECT_TRUE(sql("SELECT 1 FROM sync_outbox_batch WHERE status <> 'echoed'").empty());
    const auto settled = sql("SELECT count(*) AS n, bool_and(synced AND NOT new AND NOT sent_to_server) AS clean, "
                             "count(*) FILTER (WHERE content = 'local ' || position_x::int) AS own FROM canvas_note")[0];
    EXPECT_EQ(settled["n"], kEchoNotes);
    EXPECT_EQ(settled["clean"], true);
    EXPECT_EQ(settled["own"], kEchoNotes) << "every note keeps its own text";
    EXPECT_EQ(peer.table("canvas-note").size(), std::size_t(kEchoNotes));
    EXPECT_TRUE(sql("SELECT 1 AS n FROM meta.pool_change_log").empty());
    db_state_shutdown(state);
    env::unset("APP_DATA_DIR");
}

} // namespace
} // namespace merivane::db::test
