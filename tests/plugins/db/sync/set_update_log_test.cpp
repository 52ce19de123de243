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
        LiveChangeSet collected;
        std::vector<std::string> rows; // the notes after, as text
        std::size_t self_logged = 0;
        bool log_kept_none = false; // nothing left in the log after the collection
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
        // A stored embedding, whose hash the read beside its row carries.
        std::string vector = "[0";
        for (int i = 1; i < 1536; ++i) vector += ",0";
        sql("INSERT INTO agent_resource_embedding (context_id, resource_key, resource_type, embed_vector, content_hash) "
            "VALUES ($1::uuid, $2, 'canvas_note', $3::vector, 'stored-hash')",
            {kContext, notes[5].id, vector + "]"});
    }

    // Writes the rows in a transaction with a live batch, as a set or one by one, then one more
    // write by the trigger; collects the batch and rolls back.
    Logged logged(bool as_set) {
        auto result = db_state_call<Logged>(*state_, DbWorkerRequestKind::mutation, [&](DbWorkerSession& s) -> Result<Logged> {
            auto tx = TRY(DbTransaction::begin(s.connection()));
            auto batch = TRY(db_live_batch_begin(*tx, kLiveSourceServerEcho));
            TRY(sync_sql_set_local(*tx, kSettingSyncing, true));
            const auto* table = sync_table_definition("canvas_note");
            if (!table) return fail("no table");
            Logged out;
            const auto notes = updated_notes();
            std::vector<PoolChangeRun> runs;
            if (as_set) {
                ShapeRowBatch set(*tx, kUser, *table);
                for (const auto& n : notes) TRY(set.write(n.server, true, n.own_echo));
                TRY(set.flush());
                out.self_logged = set.self_logged_updates();
                runs = set.take_runs();
            } else {
                for (const auto& n : notes) {
                    TRY(sync_sql_set_local(*tx, kSettingOwnEcho, n.own_echo));
                    TRY(write_shape_row(*tx, kUser, *table, n.server));
                }
            }
            TRY(sync_sql_set_local(*tx, kSettingOwnEcho, false));
            TRY(write_shape_row(*tx, kUser, *table, note_row(notes[0].id, "after", "2026-04-01T00:00:00Z")));
            out.collected = TRY(db_live_batch_collect(batch, *tx, std::move(runs)));
            out.log_kept_none = TRY(tx->db_query("SELECT 1 AS n FROM meta.pool_change_log")).empty();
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
    EXPECT_EQ(set.self_logged, notes.size());
    EXPECT_TRUE(set.log_kept_none);
    EXPECT_EQ(set.rows, one_by_one.rows);
    // One pool per context: the moved row's DELETE in the first, its INSERT in the other. All but
    // the unchanged row, the later write last.
    ASSERT_TRUE(one_by_one.collected.change_sets);
    ASSERT_TRUE(set.collected.change_sets);
    std::vector<std::string> first, moved;
    for (const auto& one : *one_by_one.collected.change_sets)
        for (const auto& change : one.changes) {
            const auto text = Json::parse(wire::to_text(change));
            (one.context_id == kContext ? first : moved).push_back(text["__op__"].get<std::string>() + " " +
                                                                   text["id"].get<std::string>());
        }
    EXPECT_EQ(moved, (std::vector<std::string>{"INSERT " + std::string(notes[2].id)}));
    EXPECT_EQ(first, (std::vector<std::string>{"INSERT " + std::string(notes[0].id), "DELETE " + std::string(notes[2].id),
                                               "INSERT " + std::string(notes[3].id), "INSERT " + std::string(notes[4].id),
                                               "INSERT " + std::string(notes[5].id), "INSERT " + std::string(notes[6].id),
                                               "INSERT " + std::string(notes[0].id)}));
    // Byte for byte as pages receive them: the kept local edit, the echo's values, 1e16.
    expect_same_change_sets(*set.collected.change_sets, *one_by_one.collected.change_sets);
    EXPECT_EQ(set.collected.changed_rows, one_by_one.collected.changed_rows);
    EXPECT_EQ(set.collected.resource_reads, one_by_one.collected.resource_reads);
    EXPECT_EQ(one_by_one.collected.resource_reads.size(), notes.size() - 1);
    const auto stored = set.collected.resource_reads.find({"canvas_note", notes[5].id});
    ASSERT_NE(stored, set.collected.resource_reads.end());
    EXPECT_EQ(stored->second.value("content_hash", Json()), "stored-hash");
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
