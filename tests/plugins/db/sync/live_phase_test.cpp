/*
 * Tests sync read ticks whose live requests a peer holds open until something changes. The fixture
 * gives the peer a shape for each catalogue table and a few rows, and a first tick() brings these
 * into the local database. held_tick then runs another tick on its own thread and waits for one
 * held request per table. The test changes the peer's data, sees one hold end, releases the others
 * and joins the thread before it looks at what the tick did.
 */
#include "sync_fixture.hpp"

#include <thread>

#include "framework/blocking_pool.hpp"
#include "plugins/db/state/sync_read_tick.hpp"
#include "plugins/db/sync/catalogue.hpp"
#include "sync_peer.hpp"

namespace merivane::db::test {
namespace {

constexpr const char* kLiveToken = "live-phase-token-51c9";
constexpr const char* kLiveKept = "55555555-5555-4555-8555-555555555555";
constexpr const char* kLiveGone = "66666666-6666-4666-8666-666666666666";

// Cuts off the fixed prefix by its length without comparing it: "/sync/shapes/canvas-note" becomes
// "canvas-note". A path shorter than the prefix would make substr throw.
std::string live_shape_name(const SyncTableDef& table) {
    return std::string(table.shape_path.substr(std::string_view("/sync/shapes/").size()));
}

// Every shape served from a table by a peer that holds live requests as long as the server would;
// the test ends the holds that no change ends.
class LivePhaseTest : public SyncDbTest {
protected:
    void SetUp() override {
        SyncDbTest::SetUp();
        // One rotation and then two notes lie behind the handle-canvas-note-1 and the offset 2_0
        // that the first test expects in the live request.
        for (const auto& table : sync_table_catalogue()) peer_.rotate(live_shape_name(table));
        peer_.put("cef-profile", profile_row());
        peer_.put("context", context_row());
        peer_.put("canvas-note", note_row(kLiveKept, "first"));
        peer_.put("canvas-note", note_row(kLiveGone, "soon gone"));
    }
    DbSyncTickEnvironment env() {
        return peer_tick_environment(peer_.api_url(), kLiveToken, pool_);
    }
    // ASSERT cannot be used in a function that returns a value, so a failed tick is recorded and a
    // default output is returned in its place.
    DbSyncTickOutput tick() {
        const auto generation = scheduler_running();
        auto output = sync_read_tick(db_sync_resolve_timings(std::nullopt, ""), *state_, env(), generation);
        EXPECT_TRUE(output) << (output ? "" : output.error().render());
        return output ? *output : DbSyncTickOutput{};
    }
    // Runs a tick on a thread of its own and waits until the peer holds all of its requests.
    std::thread held_tick(std::optional<DbSyncTickOutput>& out) {
        // The thread writes to `out` through a reference, so `out` must outlive it. The caller has
        // to join on every path: destroying a joinable std::thread ends the whole program, which
        // is why the tests use EXPECT and not ASSERT until the join.
        std::thread t([this, &out] { out = tick(); });
        EXPECT_TRUE(wait_for([&] { return peer_.held() == static_cast<int>(sync_table_catalogue().size()); }))
            << "held: " << peer_.held();
        return t;
    }
    std::vector<SyncPeer::Seen> seen_of(const std::string& shape) {
        std::vector<SyncPeer::Seen> out;
        for (auto& s : peer_.seen())
            if (s.shape == shape) out.push_back(s);
        return out;
    }
    Json note(const std::string& id) { return one("SELECT content, color FROM canvas_note WHERE id = $1::uuid", {id}); }

    SyncPeer peer_{std::chrono::seconds(20)};
    framework::BlockingPool pool_{"live-phase-test", 0, 16};
};

TEST_F(LivePhaseTest, HeldRequestAnswersTheServersChangeAsAnEcho) {
    EXPECT_EQ(tick().status, DbSyncTickStatus::Applied);
    EXPECT_EQ(note(kLiveKept)["content"], "first");
    ASSERT_EQ(one("SELECT count(*) AS n FROM sync_shape_state WHERE status = 'live'")["n"], 10);
    {
        // The changes of the first tick are dropped, so the loop further down sees those of the
        // held tick alone. The list is shared with whatever delivers the changes, hence the lock.
        std::lock_guard lock(changes_mutex_);
        changes_.clear();
    }

    std::optional<DbSyncTickOutput> out;
    auto t = held_tick(out);
    // The worker answers while the requests are held.
    EXPECT_EQ(one("SELECT 41 + 1 AS answer")["answer"], 42);
    EXPECT_FALSE(out.has_value());
    auto changed = note_row(kLiveKept, "changed on the server");
    changed["color"] = "#112233";
    peer_.change("canvas-note", {changed}, {kLiveGone});
    // One request fewer is held: the change ended the hold on canvas-note and left those on the
    // other shapes.
    EXPECT_TRUE(wait_for([&] { return peer_.held() == static_cast<int>(sync_table_catalogue().size()) - 1; }));
    // Without this the join would wait for the other holds to run out.
    peer_.release_holds();
    t.join();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, DbSyncTickStatus::Applied);
    EXPECT_EQ(out->next_delay_ms, 1000u);

    EXPECT_EQ(note(kLiveKept)["content"], "changed on the server");
    EXPECT_EQ(note(kLiveKept)["color"], "#112233");
    EXPECT_TRUE(note(kLiveGone).is_null());
    bool updated = false, deleted = false;
    for (const auto& change : changes()) {
        EXPECT_EQ(change["__source__"], "server-echo") << change.dump();
        if (change["id"] == kLiveKept && change["content"] == "changed on the server") updated = true;
        if (change["id"] == kLiveGone) {
            // The three members are id, __op__ and __source__; a delete carries no column values.
            EXPECT_EQ(change.size(), 3u) << change.dump();
            EXPECT_EQ(change["__op__"], "DELETE");
            deleted = true;
        }
    }
    EXPECT_TRUE(updated);
    EXPECT_TRUE(deleted);

    // The live requests carried the stored position; the next ones send the cursor back.
    const auto notes = seen_of("canvas-note");
    // The first request came from the opening tick, the second from the held one.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].query, (std::map<std::string, std::string>{
                                  {"offset", "2_0"}, {"handle", "handle-canvas-note-1"}, {"live", "true"}}));
    EXPECT_EQ(notes[1].authorization, std::string("Bearer ") + kLiveToken);
    peer_.forget();
    out.reset();
    // The earlier thread has been joined; assigning to a thread that is still joinable would end
    // the program.
    t = held_tick(out);
    peer_.release_holds();
    t.join();
    EXPECT_EQ(out->status, DbSyncTickStatus::Idle);
    const auto next = seen_of("canvas-note").at(0).query;
    // One update and one delete have moved the offset from 2_0 to 4_0.
    EXPECT_EQ(next.at("offset"), "4_0");
    EXPECT_EQ(next.at("live"), "true");
    ASSERT_TRUE(next.contains("cursor"));
    EXPECT_FALSE(next.at("cursor").empty());
}

TEST_F(LivePhaseTest, PendingLocalEditKeepsItsColumnWhenTheServerChangesTheRowDuringAHold) {
    tick();
    sql("UPDATE canvas_note SET content = 'typed here' WHERE id = $1::uuid", {kLiveKept});
    // The mutation stands for an edit the server has accepted but not yet sent back. While it
    // waits, the edited column, content, keeps its local value and the untouched color takes the
    // server's.
    outbox("m-typing", "canvas_note", "update", kLiveKept, "accepted_waiting_echo");

    std::optional<DbSyncTickOutput> out;
    auto t = held_tick(out);
    auto changed = note_row(kLiveKept, "server text");
    changed["color"] = "#445566";
    peer_.put("canvas-note", changed);
    EXPECT_TRUE(wait_for([&] { return peer_.held() == static_cast<int>(sync_table_catalogue().size()) - 1; }));
    peer_.release_holds();
    t.join();
    EXPECT_EQ(note(kLiveKept)["content"], "typed here");
    EXPECT_EQ(note(kLiveKept)["color"], "#445566");
}

TEST_F(LivePhaseTest, RotatedHandleRefetchesTheShapeFromTheStart) {
    tick();
    std::optional<DbSyncTickOutput> out;
    auto t = held_tick(out);
    peer_.rotate("canvas-note");
    peer_.put("canvas-note", note_row("77777777-7777-4777-8777-777777777777", "after the rotation"));
    EXPECT_TRUE(wait_for([&] { return peer_.held() == static_cast<int>(sync_table_catalogue().size()) - 1; }));
    peer_.release_holds();
    t.join();
    // The rotation comes back as a status in the output and not as an error, so the check inside
    // tick() still passes.
    EXPECT_EQ(out->status, DbSyncTickStatus::RetryableFailure);
    EXPECT_EQ(out->message, "Shape offset is no longer valid");
    EXPECT_EQ(one("SELECT status FROM sync_shape_state WHERE shape_key = 'canvas_note'")["status"], "must_refetch");

    // The next tick starts the shape over and reads the rebuilt snapshot.
    peer_.forget();
    auto again = tick();
    EXPECT_EQ(again.status, DbSyncTickStatus::Applied);
    // Offset -1 with no handle, live flag or cursor: nothing of the old position is sent.
    EXPECT_EQ(seen_of("canvas-note").at(0).query, (std::map<std::string, std::string>{{"offset", "-1"}}));
    EXPECT_EQ(note("77777777-7777-4777-8777-777777777777")["content"], "after the rotation");
}

} // namespace
} // namespace merivane::db::test
