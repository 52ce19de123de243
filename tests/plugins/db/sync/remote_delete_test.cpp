/*
 * Feeds server delete messages through the shape apply path and checks what becomes of the local
 * row: removed, left in place with its delete pending, or kept and queued to be sent again. The
 * fixtures first store rows as server responses, then each test changes them with plain SQL and
 * adds outbox mutations in a chosen status. That order matters, because the outcome depends on the
 * local change and the mutation status at the moment the delete arrives. Results are read back
 * from the tables, the returned counts, the stored shape membership and the logs.
 */
#include "sync_fixture.hpp"

namespace merivane::db::test {
namespace {

constexpr const char* kDelNote = "55555555-5555-4555-8555-555555555555";
constexpr const char* kDelGroup = "88888888-8888-4888-8888-888888888888";
// Compared as the text of the array, so the order of the names counts as well as the set.
constexpr const char* kUpdateColumns = "{context_id,group_id,position_x,position_y,scale,color,content}";

// The note arrives as a server upsert, so a delete with no further setup meets a row without local
// changes.
class RemoteDeleteTest : public SyncDbTest {
protected:
    void SetUp() override {
        SyncDbTest::SetUp();
        seed_context();
        applied("canvas_note", response({upsert(note_row(kDelNote, "server"))}));
    }
    // Null means the row is physically gone; a soft-deleted row is still returned, with deleted =
    // true.
    Json note() { return one("SELECT deleted, new, synced, sent_to_server, modified_columns FROM canvas_note WHERE id = $1::uuid", {kDelNote}); }
    // Needs the mutation to still exist: closing one changes its status and does not remove it
    // from the outbox.
    std::string mutation_status(const std::string& id) {
        return one("SELECT status FROM sync_outbox_mutation WHERE client_mutation_id = $1", {id})["status"].get<std::string>();
    }
};

TEST_F(RemoteDeleteTest, SyncedRowGoesAndAMissingRowIsSkipped) {
    auto counts = applied("canvas_note", response({remove(kDelNote)}));
    EXPECT_EQ(counts.deleted, 1u);
    EXPECT_TRUE(note().is_null());
    EXPECT_EQ(logs_.count("remote delete conflict resolution: table=canvas_note, resolution=no_conflict, nextAction=delete"), 1u);
    // The same delete again finds no row and counts as skipped instead of failing the response.
    // Counts cover one response, so deleted is 0 here although the first call reported 1.
    counts = applied("canvas_note", response({remove(kDelNote)}));
    EXPECT_EQ(counts.skipped, 1u);
    EXPECT_EQ(counts.deleted, 0u);
}

TEST_F(RemoteDeleteTest, PendingLocalEditDefersTheDeleteUntilALaterUpToDateResponse) {
    sql("UPDATE canvas_note SET content = 'mine' WHERE id = $1::uuid", {kDelNote});
    outbox("m-edit", "canvas_note", "update", kDelNote, "sending");
    auto counts = applied("canvas_note", response({remove(kDelNote)}));
    EXPECT_EQ(counts.skipped, 1u);
    EXPECT_FALSE(note().is_null());
    // The postponed delete is remembered in the stored membership of the shape, under the row's
    // id, which is how a later response can still carry it out.
    auto membership = one("SELECT membership FROM sync_shape_state WHERE shape_key = 'canvas_note'")["membership"];
    EXPECT_EQ(membership["rows"][kDelNote]["pending_delete"], true);
    // Once the edit is no longer open, the pending delete of the next up-to-date response applies.
    sql("UPDATE sync_outbox_mutation SET status = 'rejected'");
    // Closing the mutation is not enough for removal: a row that still has modified columns beside
    // a refused mutation is restored instead, as the next test shows.
    sql("UPDATE canvas_note SET modified_columns = '{}' WHERE id = $1::uuid", {kDelNote});
    // This response has no messages, so the deletion can only come from the pending mark left by
    // the earlier one.
    counts = applied("canvas_note", response({}, true, "2_0"));
    EXPECT_EQ(counts.deleted, 1u);
    EXPECT_TRUE(note().is_null());
}

TEST_F(RemoteDeleteTest, UnsyncedRowIsRestoredAndItsRefusedMutationsClosed) {
    sql("UPDATE canvas_note SET content = 'mine' WHERE id = $1::uuid", {kDelNote});
    outbox("m-rejected", "canvas_note", "update", kDelNote, "rejected", 0, "b-rejected");
    auto counts = applied("canvas_note", response({remove(kDelNote)}));
    EXPECT_EQ(counts.skipped, 1u);
    auto row = note();
    // The server no longer has the row, so it must go back as an insert: new is true and
    // sent_to_server is false. Only content was edited, yet modified_columns now lists all seven
    // columns, because an insert has to carry the whole row.
    EXPECT_EQ(row["new"], true);
    EXPECT_EQ(row["sent_to_server"], false);
    EXPECT_EQ(row["modified_columns"], kUpdateColumns);
    // The refused update is closed together with its batch, since the requeued insert now carries
    // the edit.
    EXPECT_EQ(mutation_status("m-rejected"), "echoed");
    EXPECT_EQ(one("SELECT status FROM sync_outbox_batch WHERE client_batch_id = 'b-rejected'")["status"], "echoed");
    EXPECT_EQ(logs_.count("remote delete preserved local row for restore: table=canvas_note, rowId=" + std::string(kDelNote)), 1u);
}

TEST_F(RemoteDeleteTest, EchoOfAnOwnDeleteRemovesTheRowOrRequeuesAChangedOne) {
    sql("DELETE FROM canvas_note WHERE id = $1::uuid", {kDelNote}); // soft: the server knows the row
    EXPECT_EQ(note()["deleted"], true);
    outbox("m-del", "canvas_note", "delete", kDelNote, "accepted_waiting_echo");
    auto counts = applied("canvas_note", response({remove(kDelNote)}));
    // One message counts twice here: as a deleted row and as the echo of this client's own
    // mutation.
    EXPECT_EQ(counts.deleted, 1u);
    EXPECT_EQ(counts.own_echoes, 1u);
    EXPECT_TRUE(note().is_null());
    EXPECT_EQ(mutation_status("m-del"), "echoed");
}

TEST_F(RemoteDeleteTest, EchoOfAnOwnDeleteAfterTheRowChangedAgainRequeuesIt) {
    outbox("m-del", "canvas_note", "delete", kDelNote, "accepted_waiting_echo");
    // Written after the delete mutation was queued, so the row holds a change which that mutation
    // knows nothing of.
    sql("UPDATE canvas_note SET content = 'back again' WHERE id = $1::uuid", {kDelNote});
    auto counts = applied("canvas_note", response({remove(kDelNote)}));
    EXPECT_EQ(counts.skipped, 1u);
    auto row = note();
    EXPECT_EQ(row["new"], true);
    EXPECT_EQ(row["sent_to_server"], false);
    // The echo still closes the delete, because the server did carry it out; the later content
    // travels as a new insert.
    EXPECT_EQ(mutation_status("m-del"), "echoed");
}

TEST_F(RemoteDeleteTest, GroupWithAMemberMovedInLocallyWaitsForTheMemberThenIsKept) {
    applied("canvas_group", response({upsert(Json{{"id", kDelGroup}, {"context_id", kContext}, {"color", "#48C2FF"},
                                                   {"updated_at", "2026-01-02T00:00:00Z"}})}));
    // The move exists only locally, so the server deletes the group without knowing that this note
    // now belongs to it.
    sql("UPDATE canvas_note SET group_id = $2::uuid WHERE id = $1::uuid", {kDelNote, kDelGroup});
    outbox("m-move", "canvas_note", "update", kDelNote, "sending");
    auto counts = applied("canvas_group", response({remove(kDelGroup)}));
    EXPECT_EQ(counts.skipped, 1u);
    // Still false: while the note's update is being sent the group is only held back, not yet
    // queued for restore.
    EXPECT_EQ(one("SELECT new FROM canvas_group WHERE id = $1::uuid", {kDelGroup})["new"], false);

    // Closes the mutation but leaves the note's modified columns alone, so the note still counts
    // as the one dirty member in the log line below.
    sql("UPDATE sync_outbox_mutation SET status = 'echoed'");
    counts = applied("canvas_group", response({remove(kDelGroup)}, true, "3_0"));
    EXPECT_EQ(one("SELECT new, deleted FROM canvas_group WHERE id = $1::uuid", {kDelGroup})["new"], true);
    EXPECT_EQ(note()["sent_to_server"], false);
    EXPECT_EQ(logs_.count("remote group delete preserved local group and 1 dirty members for restore: rowId=" +
                          std::string(kDelGroup)),
              1u);
}

TEST_F(RemoteDeleteTest, ContextWithAChangedChildWaitsForItsOwnWriteThenKeepsTheSnapshot) {
    sql("UPDATE canvas_note SET content = 'mine' WHERE id = $1::uuid", {kDelNote});
    outbox("m-note", "canvas_note", "update", kDelNote, "pending_send");
    auto counts = applied("context", response({remove(kContext)}));
    EXPECT_EQ(counts.skipped, 1u);
    // The child's unsent update holds back the delete of its parent, so the context is not marked
    // new yet.
    EXPECT_EQ(one("SELECT new FROM context WHERE id = $1::uuid", {kContext})["new"], false);

    sql("UPDATE sync_outbox_mutation SET status = 'rejected'");
    applied("context", response({remove(kContext)}, true, "3_0"));
    EXPECT_EQ(one("SELECT new, deleted FROM context WHERE id = $1::uuid", {kContext})["new"], true);
    // The child is queued as new along with its context, because the server's copy of both is
    // taken to be gone.
    EXPECT_EQ(note()["new"], true);
    // One count per child table, in a fixed order; only the edited note is counted, so canvas_note
    // is 1 and the others are 0.
    EXPECT_EQ(logs_.count("remote context delete preserved local snapshot for restore: contextId=" + std::string(kContext) +
                          ", messenger_added_chat=0, canvas_group=0, canvas_app=0, canvas_split=0, canvas_note=1, "
                          "canvas_file=0, search_history=0, usage_event=0"),
              1u);
}

TEST_F(RemoteDeleteTest, ChildOfAnotherUsersContextFailsTheResponse) {
    constexpr const char* kTheirProfile = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
    constexpr const char* kTheirContext = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
    constexpr const char* kTheirNote = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
    // The rows go in from parent to child, as the context names the profile and the note names the
    // context.
    sql("INSERT INTO cef_profile (id, name, user_id) VALUES ($1::uuid, 'Theirs', $2::uuid)", {kTheirProfile, kOtherUser});
    sql("INSERT INTO context (id, title, color, cef_profile_id, user_id) VALUES ($1::uuid, 'Theirs', '#000000', "
        "$2::uuid, $3::uuid)",
        {kTheirContext, kTheirProfile, kOtherUser});
    sql("INSERT INTO canvas_note (id, context_id, position_x, position_y) VALUES ($1::uuid, $2::uuid, 0, 0)",
        {kTheirNote, kTheirContext});
    // Uses apply, which hands back the error, because a delete under another user's context must
    // fail the response as a whole and not be counted as skipped.
    auto outcome = apply("canvas_note", response({remove(kTheirNote)}));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().render(), "child delete parent context user_id mismatch");
}

// A remote delete of a canvas app, by what the app and the splits that use it changed here.
constexpr const char* kDelApp = "a1a1a1a1-a1a1-4a1a-8a1a-a1a1a1a1a1a1";
// Fills the other side of the split and is never deleted, so only one of the split's two apps is
// affected.
constexpr const char* kDelOtherApp = "a2a2a2a2-a2a2-4a2a-8a2a-a2a2a2a2a2a2";
constexpr const char* kDelSplit = "b1b1b1b1-b1b1-4b1b-8b1b-b1b1b1b1b1b1";
constexpr const char* kDelAppEvent = "e1e1e1e1-e1e1-4e1e-8e1e-e1e1e1e1e1e1";

struct AppDeleteCase {
    const char* name;
    const char* local_change; // run before the delete arrives (empty: none)
    const char* split_mutation_status; // an open or closed update of the split (nullptr: none)
    // Removed means the app and its usage event are gone; deferred means the app stays with new =
    // false and a pending delete; restored means both are queued to be sent again.
    enum class Outcome { removed, deferred, restored } outcome;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct; failures then show the case name instead of raw bytes.
void PrintTo(const AppDeleteCase& c, std::ostream* os) { *os << c.name; }

class AppRemoteDeleteTest : public SyncDbTest, public ::testing::WithParamInterface<AppDeleteCase> {
protected:
    void SetUp() override {
        SyncDbTest::SetUp();
        seed_context();
        auto app = [](const char* id) {
            return Json{{"id", id}, {"context_id", kContext}, {"name", "App"}, {"position_x", 0.0}, {"position_y", 0.0},
                        {"visible_on_canvas", true}, {"is_attached", false}, {"scale", 1.0}, {"scroll_x", 0.0},
                        {"scroll_y", 0.0}, {"url", "https://example.com/"}, {"group_id", nullptr},
                        {"file_source", nullptr}, {"file_path", nullptr}, {"app_type", "webview"},
                        {"created_at", "2026-01-01T00:00:00Z"}, {"last_activated_at", "2026-01-01T00:00:00Z"},
                        {"updated_at", "2026-01-02T00:00:00Z"}};
        };
        // Both apps are stored before the split that refers to them by id.
        applied("canvas_app", response({upsert(app(kDelApp)), upsert(app(kDelOtherApp))}));
        applied("canvas_split", response({upsert(Json{{"id", kDelSplit}, {"context_id", kContext}, {"position_x", 0.0},
                                                      {"position_y", 0.0}, {"scale", 1.0}, {"group_id", nullptr}, {"left_app_id", kDelApp},
                                                      {"right_app_id", kDelOtherApp},
                                                      {"updated_at", "2026-01-02T00:00:00Z"}})}));
        applied("usage_event", response({upsert(Json{{"id", kDelAppEvent}, {"context_id", kContext},
                                                     {"entity_type", "canvas_app"}, {"entity_id", kDelApp},
                                                     {"event_type", "open"}, {"occurred_at", "2026-01-03T00:00:00Z"}})}));
    }
    Json app() { return one("SELECT new, sent_to_server, deleted FROM canvas_app WHERE id = $1::uuid", {kDelApp}); }
};

TEST_P(AppRemoteDeleteTest, AppIsKeptWhileASplitOrItselfStillNeedsIt) {
    const auto& c = GetParam();
    // Tests the first character, so an empty string runs nothing. Both ids are always bound, and
    // PostgreSQL rejects a statement that uses fewer parameters than it is given; hence the IS NOT
    // NULL terms in the cases, which only mention the id they don't need.
    if (*c.local_change) sql(c.local_change, {kDelApp, kDelSplit});
    if (c.split_mutation_status) outbox("m-split", "canvas_split", "update", kDelSplit, c.split_mutation_status);

    auto counts = applied("canvas_app", response({remove(kDelApp)}, true, "2_0"));
    const std::string restored_line = "remote delete preserved local row for restore: table=canvas_app, rowId=" + std::string(kDelApp);
    switch (c.outcome) {
    case AppDeleteCase::Outcome::removed:
        EXPECT_EQ(counts.deleted, 1u);
        EXPECT_TRUE(app().is_null());
        EXPECT_TRUE(sql("SELECT 1 FROM usage_event WHERE id = $1::uuid", {kDelAppEvent}).empty());
        break;
    case AppDeleteCase::Outcome::deferred:
        EXPECT_EQ(counts.skipped, 1u);
        EXPECT_EQ(app()["new"], false);
        EXPECT_EQ(one("SELECT membership FROM sync_shape_state WHERE shape_key = 'canvas_app'")["membership"]["rows"][kDelApp]
                     ["pending_delete"],
                  true);
        // Guards the difference from restored: both outcomes report a skipped row, but a deferred
        // one must not announce a restore.
        EXPECT_EQ(logs_.count(restored_line), 0u);
        break;
    case AppDeleteCase::Outcome::restored:
        EXPECT_EQ(counts.skipped, 1u);
        EXPECT_EQ(app()["new"], true);
        EXPECT_EQ(app()["sent_to_server"], false);
        EXPECT_EQ(app()["deleted"], false);
        // The app's usage history goes back to the server with it.
        EXPECT_EQ(one("SELECT new AND NOT sent_to_server AS requeued FROM usage_event WHERE id = $1::uuid", {kDelAppEvent})["requeued"],
                  true);
        EXPECT_EQ(logs_.count(restored_line), 1u);
        break;
    }
}

// The two split_changed cases make the same edit, position_x = 5, and differ only in the mutation
// status: "sending" may still succeed, so the app waits, while "rejected" is final, so the app is
// restored. The last case has no mutation at all; the unconfirmed deletion of the split alone is
// enough to defer.
INSTANTIATE_TEST_SUITE_P(
    Ladder, AppRemoteDeleteTest,
    ::testing::Values(
        AppDeleteCase{"in_step_and_unused", "", nullptr, AppDeleteCase::Outcome::removed},
        AppDeleteCase{"changed_here", "UPDATE canvas_app SET name = 'Mine' WHERE id = $1::uuid AND $2::uuid IS NOT NULL",
                      nullptr, AppDeleteCase::Outcome::restored},
        AppDeleteCase{"split_changed_and_its_update_open",
                      "UPDATE canvas_split SET position_x = 5 WHERE id = $2::uuid AND $1::uuid IS NOT NULL", "sending",
                      AppDeleteCase::Outcome::deferred},
        AppDeleteCase{"split_changed_and_its_update_refused",
                      "UPDATE canvas_split SET position_x = 5 WHERE id = $2::uuid AND $1::uuid IS NOT NULL", "rejected",
                      AppDeleteCase::Outcome::restored},
        AppDeleteCase{"split_deleted_here_unconfirmed", "DELETE FROM canvas_split WHERE id = $2::uuid AND $1::uuid IS NOT NULL",
                      nullptr, AppDeleteCase::Outcome::deferred}),
    [](const ::testing::TestParamInfo<AppDeleteCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace merivane::db::test
