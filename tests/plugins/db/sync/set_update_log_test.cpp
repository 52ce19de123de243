#include "sync_fixture.hpp"

#include "plugins/db/live/live_batch.hpp"
#include "plugins/db/sync/shape/row_apply.hpp"

namespace merivane::db::test {
namespace {

constexpr const char* kSetUpdateMovedTo = "44444444-4444-4444-8444-000000000002";

// An update of rows as one set statement writes the same change-log entries as the row trigger
// writing them one by one, in the same order, and leaves the same rows; a write after it is logged
// by the trigger again.
class SetUpdateLog : public SyncDbTest {
protected:
    // Local rows an update of server rows meets, each with the server's next version of it.
    struct UpdatedNote {
        const char* label;
        const char* id;
        Json server; // the row as the response brings it
        bool own_echo = false;
    };

    static std::vector<UpdatedNote> updated_notes() {
        std::vector<UpdatedNote> notes = {
            {"a newer server time alone", "c1000000-0000-4000-8000-000000000001",
             note_row("c1000000-0000-4000-8000-000000000001", "a", "2026-03-01T00:00:00Z")},
            {"the same row again (no entry)", "c1000000-0000-4000-8000-000000000002",
             note_row("c1000000-0000-4000-8000-000000000002", "b", "2026-01-02T00:00:00Z")},
            {"a move to another context", "c1000000-0000-4000-8000-000000000003",
             note_row("c1000000-0000-4000-8000-000000000003", "c", "2026-03-01T00:00:00Z")},
            {"a row deleted here comes back", "c1000000-0000-4000-8000-000000000004",
             note_row("c1000000-0000-4000-8000-000000000004", "d", "2026-03-01T00:00:00Z")},
            {"a local edit keeps its column", "c1000000-0000-4000-8000-000000000005",
             note_row("c1000000-0000-4000-8000-000000000005", "server e", "2026-03-01T00:00:00Z")},
            {"a number whose json and jsonb texts differ", "c1000000-0000-4000-8000-000000000006",
             note_row("c1000000-0000-4000-8000-000000000006", "f", "2026-03-01T00:00:00Z")},
            {"an own echo of a sent row", "c1000000-0000-4000-8000-000000000007",
             note_row("c1000000-0000-4000-8000-000000000007", "echoed", "2026-03-01T00:00:00Z"), true},
        };
        notes[2].server["context_id"] = kSetUpdateMovedTo;
        notes[4].server["position_x"] = 42.0;
        notes[5].server["position_x"] = 1e16;
        return notes;
    }

    struct Logged {
        std::vector<std::string> entries; // op, row id, context, row_json as text
        std::vector<std::string> rows;    // the notes after, as text
        std::size_t self_logged = 0;
    };

    void SetUp() override {
        SyncDbTest::SetUp();
        seed_context();
        applied("context", response({upsert(context_row(kSetUpdateMovedTo))}));
        // As the server sent them before: the same values at an older time, in the first context.
        std::vector<ElectricShapeMessage> rows;
        for (const auto& n : updated_notes())
            rows.push_back(upsert(note_row(n.id, n.server["content"].get<std::string>(), "2026-01-02T00:00:00Z")));
        applied("canvas_note", response(std::move(rows), true, "1_0"));
        const auto notes = updated_notes();
        sql("UPDATE canvas_note SET deleted = true WHERE id = $1::uuid", {notes[3].id});
        sql("UPDATE canvas_note SET content = 'local e' WHERE id = $1::uuid", {notes[4].id});
        sql("UPDATE canvas_note SET content = 'sent' WHERE id = $1::uuid", {notes[6].id});
        sql("UPDATE canvas_note SET sent_to_server = true WHERE id = $1::uuid", {notes[6].id});
    }

    Logged logged(bool as_set) {
        auto result = db_state_call<Logged>(*state_, DbWorkerRequestKind::mutation, [&](DbWorkerSession& s) -> Result<Logged> {
            auto tx = TRY(DbTransaction::begin(s.connection()));
            auto batch = TRY(db_live_batch_begin(*tx, kLiveSourceServerEcho));
            TRY(sync_sql_set_local(*tx, kSettingSyncing, true));
            const auto* table = sync_table_definition("canvas_note");
            if (!table) return fail("no table");
            Logged out;
            const auto notes = updated_notes();
            if (as_set) {
                ShapeRowBatch set(*tx, kUser, *table);
                for (const auto& n : notes) TRY(set.write(n.server, true, n.own_echo));
                TRY(set.flush());
                out.self_logged = set.self_logged_updates();
            } else {
                for (const auto& n : notes) {
                    TRY(sync_sql_set_local(*tx, kSettingOwnEcho, n.own_echo));
                    TRY(write_shape_row(*tx, kUser, *table, n.server));
                }
            }
            TRY(sync_sql_set_local(*tx, kSettingOwnEcho, false));
            TRY(write_shape_row(*tx, kUser, *table, note_row(notes[0].id, "after", "2026-04-01T00:00:00Z")));
            for (const auto& r : TRY(tx->db_query("SELECT op || ' ' || row_id || ' ' || coalesce(context_id::text, '-') || ' ' || "
                                                  "coalesce(row_json::text, '-') AS entry FROM meta.pool_change_log "
                                                  "WHERE batch_id = $1 ORDER BY id",
                                                  {batch.id})))
                out.entries.push_back(r["entry"].get<std::string>());
            for (const auto& r : TRY(tx->db_query("SELECT to_jsonb(n)::text AS row FROM canvas_note n ORDER BY id")))
                out.rows.push_back(r["row"].get<std::string>());
            TRY(tx->rollback());
            return out;
        });
        EXPECT_TRUE(result) << (result ? "" : result.error().render());
        return result ? std::move(*result) : Logged{};
    }
};

TEST_F(SetUpdateLog, EntriesAndRowsAreTheRowTriggers) {
    const auto set = logged(true);
    const auto one_by_one = logged(false);
    const auto notes = updated_notes();
    // All but the unchanged row, the move as its old context's DELETE and the new one's INSERT, the
    // later write last.
    std::vector<std::string> expected;
    for (std::size_t i : {0, 2, 2, 3, 4, 5, 6, 0}) expected.push_back(notes[i].id);
    ASSERT_EQ(one_by_one.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string op = i == 1 ? "DELETE " : "INSERT ";
        EXPECT_TRUE(one_by_one.entries[i].starts_with(op + expected[i])) << one_by_one.entries[i];
    }
    EXPECT_EQ(set.entries, one_by_one.entries);
    EXPECT_EQ(set.rows, one_by_one.rows);
    EXPECT_EQ(set.self_logged, notes.size());
    // The kept local edit and the echo's values, as the sync trigger settled them.
    ASSERT_EQ(set.entries.size(), expected.size());
    EXPECT_NE(set.entries[4].find("\"content\": \"local e\""), std::string::npos) << set.entries[4];
    EXPECT_NE(set.entries[4].find("\"position_x\": 42"), std::string::npos) << set.entries[4];
    EXPECT_NE(set.entries[6].find("\"content\": \"echoed\""), std::string::npos) << set.entries[6];
}

// While the setting names a table, only that table's own statement goes unlogged: a change another
// trigger makes of its rows, and any other table's change, is logged by the trigger.
TEST_F(SetUpdateLog, TheSwitchLeavesOnlyTheStatementsOwnChanges) {
    const auto notes = updated_notes();
    const std::string group = "c2000000-0000-4000-8000-000000000001";
    sql("INSERT INTO canvas_group (id, context_id, color) VALUES ($1::uuid, $2::uuid, '#48C2FF')",
        {group, kContext});
    sql("UPDATE canvas_note SET group_id = $1::uuid WHERE id = $2::uuid", {group, notes[0].id});
    auto result = db_state_call<std::vector<std::string>>(
        *state_, DbWorkerRequestKind::mutation, [&](DbWorkerSession& s) -> Result<std::vector<std::string>> {
            auto tx = TRY(DbTransaction::begin(s.connection()));
            auto batch = TRY(db_live_batch_begin(*tx, kLiveSourceLocal));
            TRY(tx->db_query("SELECT set_config('merivane.pool_change_set_update', 'canvas_note', true)"));
            TRY(tx->db_query("UPDATE canvas_note SET content = 'unlogged' WHERE id = $1::uuid", {notes[1].id}));
            // Deleting the group clears its members through its trigger.
            TRY(tx->db_query("UPDATE canvas_group SET deleted = true WHERE id = $1::uuid", {group}));
            std::vector<std::string> out;
            for (const auto& r : TRY(tx->db_query("SELECT table_name || ' ' || op || ' ' || row_id AS entry FROM "
                                                  "meta.pool_change_log WHERE batch_id = $1 ORDER BY id",
                                                  {batch.id})))
                out.push_back(r["entry"].get<std::string>());
            TRY(tx->rollback());
            return out;
        });
    ASSERT_TRUE(result) << result.error().render();
    EXPECT_EQ(*result, (std::vector<std::string>{"canvas_note INSERT " + std::string(notes[0].id),
                                                 "canvas_group DELETE " + group}))
        << Json(*result).dump();
}

} // namespace
} // namespace merivane::db::test
