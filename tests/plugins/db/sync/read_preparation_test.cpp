/*
 * Checks what the preparation of a read tick decides for each shape: the offset and handle to ask
 * with, and whether the requests go out level by level or as one live group. The tests write
 * sync_shape_state and sync_outbox_mutation directly, call prepare(), and compare both the
 * returned groups and the state left in the database. The longest test follows mutations whose
 * echo did not arrive through the refetch, its apply and the next preparation.
 */
#include "sync_fixture.hpp"

#include "plugins/db/sync/shape/shape_state.hpp"

namespace merivane::db::test {
namespace {

class ReadPreparationTest : public SyncDbTest {
protected:
    Result<ShapeFetchGroups> prepare() {
        return db_state_call<ShapeFetchGroups>(*state_, DbWorkerRequestKind::sync_read_preparation,
                                               [](DbWorkerSession& s) { return db_worker_sync_read_preparation(s, kUser); });
    }
    // Gives every catalogue table the same saved position under its current shape version, since a
    // different version would make the preparation start that shape afresh. The upsert also
    // overwrites rows that are already there. The column name offset is quoted because it is an
    // SQL keyword.
    void all_live() {
        for (const auto& table : sync_table_catalogue())
            sql("INSERT INTO sync_shape_state (user_id, shape_key, shape_version, endpoint, status, handle, \"offset\") "
                "VALUES ($1::uuid, $2, $3, $4, 'live', 'h', '9_0') ON CONFLICT (user_id, shape_key) DO UPDATE SET "
                "status = 'live', handle = 'h', \"offset\" = '9_0'",
                {kUser, std::string(table.key), std::string(table.shape_version), std::string(table.shape_path)});
    }
};

TEST_F(ReadPreparationTest, FirstPreparationIsFreshAndGroupedByLevel) {
    auto groups = prepare();
    ASSERT_TRUE(groups) << groups.error().render();
    std::vector<std::size_t> sizes;
    for (const auto& g : *groups) {
        sizes.push_back(g.size());
        for (const auto& r : g) {
            EXPECT_EQ(r.offset, "-1");
            EXPECT_FALSE(r.handle || r.cursor || r.live);
        }
    }
    // Ten shapes in five levels: 1 + 1 + 3 + 3 + 2. The preparation also stores an idle row for
    // each of them, which the next line counts.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 1, 3, 3, 2}));
    EXPECT_EQ(sql("SELECT 1 FROM sync_shape_state WHERE status = 'idle'").size(), 10u);
}

TEST_F(ReadPreparationTest, LiveOnlyWhenEveryShapeIsLive) {
    all_live();
    auto live = prepare();
    ASSERT_TRUE(live);
    ASSERT_EQ(live->size(), 1u);
    ASSERT_EQ(live->at(0).size(), 10u);
    EXPECT_EQ(live->at(0)[0].shape_key, "cef_profile");
    for (const auto& r : live->at(0)) {
        EXPECT_TRUE(r.live);
        EXPECT_EQ(r.handle, "h");
    }
    // One shape that is not live takes the live flag from all ten. The single group becomes five
    // levels again, but the saved offset 9_0 stays in use.
    sql("UPDATE sync_shape_state SET status = 'catching_up' WHERE shape_key = 'canvas_file'");
    auto mixed = prepare();
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->size(), 5u);
    for (const auto& g : *mixed)
        for (const auto& r : g) {
            EXPECT_FALSE(r.live);
            EXPECT_EQ(r.offset, "9_0");
        }
}

// An offset is only usable with its handle and shape version. An empty handle or an outdated
// version therefore sends that one shape back to -1, while the other eight continue from 9_0.
TEST_F(ReadPreparationTest, EmptyPositionsAndNewVersionsStartAfresh) {
    all_live();
    sql("UPDATE sync_shape_state SET handle = '' WHERE shape_key = 'context'");
    sql("UPDATE sync_shape_state SET shape_version = 'local:canvas-app-read-v3' WHERE shape_key = 'canvas_app'");
    auto groups = prepare();
    ASSERT_TRUE(groups);
    for (const auto& g : *groups)
        for (const auto& r : g) {
            const bool fresh = r.shape_key == "context" || r.shape_key == "canvas_app";
            EXPECT_EQ(r.offset, fresh ? std::optional<std::string>("-1") : std::optional<std::string>("9_0")) << r.shape_key;
        }
    // The reset is stored as well: the row moves from v3 to v4 and loses its handle, so the old
    // position cannot be picked up later.
    auto app = one("SELECT status, handle, shape_version FROM sync_shape_state WHERE shape_key = 'canvas_app'");
    EXPECT_EQ(app["status"], "idle");
    EXPECT_TRUE(app["handle"].is_null());
    EXPECT_EQ(app["shape_version"], "local:canvas-app-read-v4");
}

constexpr const char* kPrepNote = "55555555-5555-4555-8555-555555555555";
constexpr const char* kPrepGone = "66666666-6666-4666-8666-666666666666";

TEST_F(ReadPreparationTest, StaleEchoRefetchesThenClosesTheMutationsInsteadOfBlockingEveryStart) {
    seed_context();
    applied("canvas_note", response({upsert(note_row(kPrepNote, "a")), upsert(note_row(kPrepGone, "b"))}, true, "4_0"));
    sql("DELETE FROM canvas_note WHERE id = $1::uuid", {kPrepGone}); // a local delete: the row stays, deleted
    // Exactly 60 seconds counts as stale; no accepted time never does.
    // An update whose row the refetch does not bring back.
    outbox("m-update", "canvas_note", "update", "77777777-7777-4777-8777-777777777777", "accepted_waiting_echo", 60);
    // This delete is stale too, but unlike the update it can be settled by a refetch: the row
    // being absent from the new snapshot is the expected result.
    outbox("m-delete", "canvas_note", "delete", kPrepGone, "accepted_waiting_echo", 120);
    sql("INSERT INTO sync_outbox_mutation (client_mutation_id, user_id, table_key, op, pk_json, pk_hash, status) "
        "VALUES ('m-unaccepted', $1::uuid, 'canvas_note', 'update', '{}'::jsonb, 'x', 'accepted_waiting_echo')",
        {kUser});

    auto groups = prepare();
    ASSERT_TRUE(groups) << groups.error().render();
    // Stale echoes put the shape into a refetch, with the handle dropped. The pending delete is
    // remembered as row id to mutation id, so that the apply knows which mutation to close.
    auto note = one("SELECT status, handle, membership FROM sync_shape_state WHERE shape_key = 'canvas_note'");
    EXPECT_EQ(note["status"], "snapshot");
    EXPECT_TRUE(note["handle"].is_null());
    EXPECT_EQ(note["membership"]["recovery_deletes"][kPrepGone], "m-delete");

    // The refetch completes without the echo of the update: the own delete is applied, the shape
    // fails over the stale echo and the waiting mutations are closed with that text.
    auto outcome = apply("canvas_note", response({upsert(note_row(kPrepNote, "a"))}, true, "5_0"));
    ASSERT_TRUE(outcome) << outcome.error().render();
    // The apply itself succeeds and reports the failed recovery as one of its outcomes, so the
    // deletion and the closed mutations checked below are kept.
    ASSERT_TRUE(std::holds_alternative<ShapeRecoveryFailed>(*outcome));
    EXPECT_EQ(std::get<ShapeRecoveryFailed>(*outcome).message, kStaleEchoText);
    EXPECT_TRUE(sql("SELECT 1 FROM canvas_note WHERE id = $1::uuid", {kPrepGone}).empty());
    auto state = one("SELECT status, last_error, \"offset\" FROM sync_shape_state WHERE shape_key = 'canvas_note'");
    EXPECT_EQ(state["status"], "error");
    EXPECT_EQ(state["last_error"], kStaleEchoText);
    auto mutation = one("SELECT status, last_error FROM sync_outbox_mutation WHERE client_mutation_id = 'm-update'");
    // The absent row confirms a delete but not an update, so m-update ends as failed_terminal,
    // while m-delete counts as echoed.
    EXPECT_EQ(mutation["status"], "failed_terminal");
    EXPECT_EQ(mutation["last_error"], kStaleEchoText);
    EXPECT_EQ(one("SELECT status FROM sync_outbox_mutation WHERE client_mutation_id = 'm-delete'")["status"], "echoed");

    // The next start continues from the saved position.
    auto again = prepare();
    ASSERT_TRUE(again) << again.error().render();
    for (const auto& g : *again)
        for (const auto& r : g)
            if (r.shape_key == "canvas_note") {
                EXPECT_EQ(r.offset, "5_0");
            }
}

TEST_F(ReadPreparationTest, StaleTextWithAStillStaleEchoFailsThePreparation) {
    outbox("m-1", "canvas_note", "update", kPrepNote, "accepted_waiting_echo", 90);
    ASSERT_TRUE(prepare());
    // Stands for a refetch that ended with the stale text while m-1 is still waiting. The
    // preparation then returns that text as its error instead of starting another refetch for the
    // same echo.
    sql("UPDATE sync_shape_state SET status = 'error', last_error = $1 WHERE shape_key = 'canvas_note'", {kStaleEchoText});
    auto failed = prepare();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().render(), kStaleEchoText);
}

} // namespace
} // namespace merivane::db::test
