#include <algorithm>
#include <cctype>
#include <cstdio>

#include "sync_fixture.hpp"

#include "plugins/db/sync/shape/row_apply.hpp"
#include "plugins/db/sync/shape/shape_state.hpp"
#include "support/ascii.hpp"

namespace merivane::db::test {
namespace {

constexpr const char* kApplyNote = "55555555-5555-4555-8555-555555555555";
constexpr const char* kApplyNote2 = "66666666-6666-4666-8666-666666666666";

using ShapeApplyTest = SyncDbTest;

TEST_F(ShapeApplyTest, ServerRowsLandAndTheShapeGoesLive) {
    seed_context();
    auto counts = applied("canvas_note", response({upsert(note_row(kApplyNote, "hello")), control("up-to-date")}));
    EXPECT_EQ(counts.applied, 1u);
    auto note = one("SELECT content, new, synced, sent_to_server FROM canvas_note WHERE id = $1::uuid", {kApplyNote});
    EXPECT_EQ(note["content"], "hello");
    EXPECT_EQ(note["synced"], true);
    auto state = one("SELECT status, handle, \"offset\", shape_version, endpoint FROM sync_shape_state "
                     "WHERE user_id = $1::uuid AND shape_key = 'canvas_note'",
                     {kUser});
    EXPECT_EQ(state["status"], "live");
    EXPECT_EQ(state["handle"], "h-1");
    EXPECT_EQ(state["shape_version"], "local:canvas-note-read-v2");
    EXPECT_EQ(state["endpoint"], "/sync/shapes/canvas-note");

    // The windows hear of it as a server echo, a delete as id, op and source.
    applied("canvas_note", response({remove(kApplyNote)}));
    bool saw_insert = false, saw_delete = false;
    for (const auto& change : changes()) {
        if (change.value("id", "") != kApplyNote) continue;
        EXPECT_EQ(change["__source__"], "server-echo");
        if (change["__op__"] == "DELETE" || change["__op__"] == "delete") {
            saw_delete = true;
            EXPECT_EQ(change.size(), 3u) << change.dump();
        } else {
            saw_insert = true;
        }
    }
    EXPECT_TRUE(saw_insert);
    EXPECT_TRUE(saw_delete);
}

TEST_F(ShapeApplyTest, PendingLocalEditKeepsItsColumnWhileOthersTakeTheServers) {
    seed_context();
    applied("canvas_note", response({upsert(note_row(kApplyNote, "server one"))}));
    sql("UPDATE canvas_note SET content = 'local edit' WHERE id = $1::uuid", {kApplyNote});
    auto server = note_row(kApplyNote, "server two", "2026-01-03T00:00:00Z");
    server["position_x"] = 42.0;
    applied("canvas_note", response({upsert(server)}));
    auto note = one("SELECT content, position_x, modified_columns FROM canvas_note WHERE id = $1::uuid", {kApplyNote});
    EXPECT_EQ(note["content"], "local edit");
    EXPECT_EQ(note["position_x"], 42.0);
}

TEST_F(ShapeApplyTest, RowsWaitForTheirParentsAndComeBackFromTheMembership) {
    applied("cef_profile", response({upsert(profile_row())}));
    // The context has not arrived: the note is deferred and kept pending.
    auto counts = applied("canvas_note", response({upsert(note_row(kApplyNote, "early"))}, false));
    EXPECT_EQ(counts.skipped, 1u);
    EXPECT_TRUE(sql("SELECT 1 FROM canvas_note WHERE id = $1::uuid", {kApplyNote}).empty());
    applied("context", response({upsert(context_row())}));
    // The next response of the shape offers the pending row again.
    counts = applied("canvas_note", response({}, true, "2_0"));
    EXPECT_EQ(counts.applied, 1u);
    EXPECT_EQ(one("SELECT content FROM canvas_note WHERE id = $1::uuid", {kApplyNote})["content"], "early");
}

TEST_F(ShapeApplyTest, TheLastEntryOfARowWins) {
    seed_context();
    auto counts = applied("canvas_note", response({upsert(note_row(kApplyNote, "first")), upsert(note_row(kApplyNote, "second")),
                                                   upsert(note_row(kApplyNote2, "kept")), remove(kApplyNote2)}));
    // The first note and the upsert of the second are superseded; the delete finds no row.
    EXPECT_EQ(counts.applied, 1u);
    EXPECT_EQ(counts.skipped, 3u);
    EXPECT_EQ(counts.deleted, 0u);
    EXPECT_EQ(one("SELECT content FROM canvas_note WHERE id = $1::uuid", {kApplyNote})["content"], "second");
    EXPECT_TRUE(sql("SELECT 1 FROM canvas_note WHERE id = $1::uuid", {kApplyNote2}).empty());
}

TEST_F(ShapeApplyTest, FailuresRollBackAndAreRecordedOnTheShape) {
    seed_context();
    applied("canvas_note", response({upsert(note_row(kApplyNote, "kept"))}, false, "7_0"));
    applied("canvas_group", response({}));
    struct Case {
        std::string key;
        ShapeStreamResponse response;
        std::string error;
    };
    auto no_offset = response({upsert(note_row(kApplyNote2, "x"))});
    no_offset.headers.offset.reset();
    auto foreign = context_row("77777777-7777-4777-8777-777777777777", kOtherUser);
    auto group = Json{{"id", "88888888-8888-4888-8888-888888888888"}, {"context_id", kContext}, {"color", "#12345"}};
    const std::vector<Case> cases = {
        {"canvas_note", std::move(no_offset), "shape response is missing Electric cursor headers"},
        {"context", response({upsert(foreign)}), "context shape row user_id mismatch"},
        {"canvas_group", response({upsert(group)}), "canvas_group color must be a hex color"},
        {"context", response({remove(kContext, Json{{"id", kContext}, {"user_id", kOtherUser}})}),
         "context delete user_id mismatch"},
        {"nope", response({}), "unknown sync table nope"},
    };
    for (auto c : cases) {
        auto outcome = apply(c.key, std::move(c.response));
        ASSERT_FALSE(outcome) << c.error;
        EXPECT_EQ(outcome.error().render(), c.error);
        if (c.key == "nope") continue;
        auto state = one("SELECT status, last_error FROM sync_shape_state WHERE user_id = $1::uuid AND shape_key = $2",
                         {kUser, c.key});
        EXPECT_EQ(state["status"], "error") << c.error;
        EXPECT_EQ(state["last_error"], c.error);
    }
    // The note's shape kept its position; nothing of the failed responses was written.
    EXPECT_EQ(one("SELECT \"offset\" FROM sync_shape_state WHERE user_id = $1::uuid AND shape_key = 'canvas_note'",
                  {kUser})["offset"], "7_0");
    EXPECT_TRUE(sql("SELECT 1 FROM canvas_note WHERE id = $1::uuid", {kApplyNote2}).empty());
}

TEST_F(ShapeApplyTest, ChangedUserFailsWithoutTouchingTheShape) {
    seed_context();
    sql("UPDATE app_state SET last_authenticated_user_id = $1::uuid", {kOtherUser});
    auto outcome = apply("canvas_note", response({upsert(note_row(kApplyNote, "x"))}));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().render(), kSyncUserChanged);
    EXPECT_TRUE(outcome.error().has_mark(kSyncUserChangedMark));
    EXPECT_TRUE(sql("SELECT 1 FROM sync_shape_state WHERE shape_key = 'canvas_note'").empty());
}

TEST_F(ShapeApplyTest, RowOfAnotherLocalOwnerIsNotTakenOver) {
    seed_context();
    // A context of another local user holds the id the server sends for this user.
    constexpr const char* kShared = "99999999-9999-4999-8999-999999999999";
    constexpr const char* kTheirProfile = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
    sql("INSERT INTO cef_profile (id, name, user_id) VALUES ($1::uuid, 'Theirs', $2::uuid)", {kTheirProfile, kOtherUser});
    sql("INSERT INTO context (id, title, color, cef_profile_id, user_id) VALUES ($1::uuid, 'Theirs', '#000000', "
        "$2::uuid, $3::uuid)",
        {kShared, kTheirProfile, kOtherUser});
    auto outcome = apply("context", response({upsert(context_row(kShared))}));
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().render().find("is held by another local owner"), std::string::npos) << outcome.error().render();
    auto theirs = one("SELECT title, user_id::text AS user_id FROM context WHERE id = $1::uuid", {kShared});
    EXPECT_EQ(theirs["title"], "Theirs");
    EXPECT_EQ(theirs["user_id"], kOtherUser);
}

// A response larger than one set statement, of new rows and of rows already here (one named in
// upper case, as a UUID may be written), lands whole: each row once, with the server's values.
TEST_F(ShapeApplyTest, ALargeResponseOfNewAndKnownRowsLandsWhole) {
    seed_context();
    constexpr int kRows = 5003;
    auto id_of = [](int i) {
        char id[40];
        std::snprintf(id, sizeof(id), "abcdef00-0000-4000-8000-%012x", i);
        return std::string(id);
    };
    std::vector<ElectricShapeMessage> first;
    for (int i = 0; i < kRows; i += 2) first.push_back(upsert(note_row(id_of(i), "first")));
    EXPECT_EQ(applied("canvas_note", response(std::move(first))).applied, static_cast<std::uint64_t>((kRows + 1) / 2));
    // A response this large leaves the table's statistics counting its rows (taken as the owner:
    // the writer's own ANALYZE is skipped).
    EXPECT_EQ(one("SELECT reltuples::bigint AS n FROM pg_class WHERE oid = 'public.canvas_note'::regclass")["n"], (kRows + 1) / 2);

    std::vector<ElectricShapeMessage> second;
    for (int i = 0; i < kRows; ++i) {
        std::string id = id_of(i);
        if (i == 2) id = ascii::upper(id);
        second.push_back(upsert(note_row(id, "second " + std::to_string(i), "2026-01-05T00:00:00Z")));
    }
    EXPECT_EQ(applied("canvas_note", response(std::move(second), true, "2_0")).applied, static_cast<std::uint64_t>(kRows));
    auto counted = one("SELECT count(*) AS n, count(*) FILTER (WHERE content = 'second ' || (('x' || right(id::text, 8))::bit(32)::int)) "
                       "AS matching, bool_and(synced AND NOT new) AS clean FROM canvas_note");
    EXPECT_EQ(counted["n"], kRows);
    EXPECT_EQ(counted["matching"], kRows);
    EXPECT_EQ(counted["clean"], true);
    EXPECT_EQ(one("SELECT content FROM canvas_note WHERE id = $1::uuid", {id_of(2)})["content"], "second 2");
}

TEST_F(ShapeApplyTest, MustRefetchResetsThePositionAndCommits) {
    seed_context();
    applied("canvas_note", response({upsert(note_row(kApplyNote, "x"))}, false, "3_0"));
    auto outcome = apply("canvas_note", response({upsert(note_row(kApplyNote2, "y")), control("must-refetch")}));
    ASSERT_TRUE(outcome) << outcome.error().render();
    ASSERT_TRUE(std::holds_alternative<ShapeRefetchRequested>(*outcome));
    EXPECT_EQ(std::get<ShapeRefetchRequested>(*outcome).message, "Shape response requested must-refetch");
    auto state = one("SELECT status, handle, last_error FROM sync_shape_state WHERE shape_key = 'canvas_note'");
    EXPECT_EQ(state["status"], "must_refetch");
    EXPECT_TRUE(state["handle"].is_null());
    EXPECT_TRUE(sql("SELECT 1 FROM canvas_note WHERE id = $1::uuid", {kApplyNote2}).empty());
}

// Rows inserted by one set statement give back their change-log entries themselves; the batch's
// collection is then the one of the row trigger writing the same rows one by one, in the same
// order: with an entry logged before the set and one after it (an update of a set row, whose
// read is then the updated row).
struct SetInsertCase {
    const char* name;
    const char* table_key;
    std::vector<Json> (*rows)();
    std::size_t entries;
    bool resources = false; // the embedding check reads its rows
    // The resource type of an embedding stored for the last row before it is written: its hash is
    // read beside the row.
    const char* stored_embedding = nullptr;
};

class SetInsertLog : public SyncDbTest, public ::testing::WithParamInterface<SetInsertCase> {
protected:
    struct Logged {
        LiveChangeSet collected;
        std::size_t self_logged = 0;
        bool log_kept_none = false; // nothing of the set's rows in the log after the collection
    };
    // Writes the rows in a transaction with a live batch, the middle ones as a set or one by one,
    // collects the batch and rolls back.
    Logged logged(bool as_set) {
        const auto& c = GetParam();
        auto result = db_state_call<Logged>(*state_, DbWorkerRequestKind::mutation, [&](DbWorkerSession& s) -> Result<Logged> {
            auto tx = TRY(DbTransaction::begin(s.connection()));
            auto batch = TRY(db_live_batch_begin(*tx, kLiveSourceServerEcho));
            TRY(sync_sql_set_local(*tx, kSettingSyncing, true));
            const auto* table = sync_table_definition(c.table_key);
            if (!table) return fail("no table");
            const auto rows = c.rows();
            Logged out;
            if (c.stored_embedding) {
                std::string vector = "[0";
                for (int i = 1; i < 1536; ++i) vector += ",0";
                TRY(tx->db_query("INSERT INTO agent_resource_embedding (context_id, resource_key, resource_type, embed_vector, "
                                 "content_hash) VALUES ($1::uuid, $2, $3::agent_resource_type, $4::vector, 'stored-hash')",
                                 {kContext, rows.back().at("id"), c.stored_embedding, vector + "]"}));
            }
            TRY(write_shape_row(*tx, kUser, *table, rows.front()));
            std::vector<PoolChangeRun> runs;
            if (as_set) {
                ShapeRowBatch set(*tx, kUser, *table);
                for (std::size_t i = 1; i < rows.size(); ++i) TRY(set.write(rows[i], false, false));
                TRY(set.flush());
                out.self_logged = set.self_logged();
                runs = set.take_runs();
            } else {
                for (std::size_t i = 1; i < rows.size(); ++i) TRY(write_shape_row(*tx, kUser, *table, rows[i]));
            }
            Json changed = rows[1];
            changed["updated_at"] = "2026-02-01T00:00:00Z";
            for (const char* text : {"content", "title", "name"})
                if (changed.contains(text)) changed[text] = "changed";
            TRY(write_shape_row(*tx, kUser, *table, changed));
            out.collected = TRY(db_live_batch_collect(batch, *tx, std::move(runs)));
            out.log_kept_none = TRY(tx->db_query("SELECT 1 AS n FROM meta.pool_change_log")).empty();
            TRY(tx->rollback());
            return out;
        });
        EXPECT_TRUE(result) << (result ? "" : result.error().render());
        return result ? std::move(*result) : Logged{};
    }
};

TEST_P(SetInsertLog, EntriesAreTheRowTriggers) {
    seed_context();
    const auto set = logged(true);
    const auto one_by_one = logged(false);
    EXPECT_EQ(set.self_logged, GetParam().rows().size() - 1);
    EXPECT_TRUE(set.log_kept_none);
    ASSERT_TRUE(one_by_one.collected.change_sets);
    ASSERT_TRUE(set.collected.change_sets);
    std::size_t changes = 0;
    for (const auto& one : *one_by_one.collected.change_sets) changes += one.changes.size();
    EXPECT_EQ(changes, GetParam().entries + 1);
    expect_same_change_sets(*set.collected.change_sets, *one_by_one.collected.change_sets);
    EXPECT_EQ(set.collected.changed_rows, one_by_one.collected.changed_rows);
    EXPECT_EQ(set.collected.snapshots.size(), one_by_one.collected.snapshots.size());
    EXPECT_EQ(one_by_one.collected.resource_reads.size(), GetParam().resources ? GetParam().rows().size() : 0u);
    EXPECT_EQ(set.collected.resource_reads, one_by_one.collected.resource_reads);
    if (GetParam().stored_embedding) {
        // The last row's read carries the stored hash; the others (no embedding) none.
        std::size_t hashed = 0;
        for (const auto& [key, read] : set.collected.resource_reads) {
            if (!read.is_object() || !read.contains("content_hash")) continue;
            if (read["content_hash"] == "stored-hash") {
                ++hashed;
                EXPECT_EQ(key.second, GetParam().rows().back().at("id"));
            } else {
                EXPECT_TRUE(read["content_hash"].is_null());
            }
        }
        EXPECT_EQ(hashed, 1u);
    }
}

std::vector<Json> set_notes() {
    std::vector<Json> rows;
    for (const char* id : {"a1000000-0000-4000-8000-000000000003", "a1000000-0000-4000-8000-000000000001",
                           "a1000000-0000-4000-8000-000000000002"}) {
        Json row = Json{{"id", id}, {"context_id", kContext}, {"group_id", nullptr}, {"position_x", 1.25},
                        {"position_y", -3}, {"scale", 1.0}, {"color", "#F7EECC"}, {"content", std::string("note ") + id},
                        {"created_at", "2026-01-01T00:00:00Z"}, {"updated_at", "2026-01-02T03:04:05.678Z"}};
        rows.push_back(std::move(row));
    }
    rows[1]["content"] = "quote \" and \u00e9";
    // A double whose text differs between json and jsonb (1e+16, 10000000000000000).
    rows[2]["position_x"] = 1e16;
    return rows;
}

// More rows than three set statements hold: the statements go out together, each run's entries in
// its place.
std::vector<Json> set_many_notes() {
    std::vector<Json> rows;
    for (int i = 0; i < 2402; ++i) {
        char id[40];
        std::snprintf(id, sizeof(id), "a2000000-0000-4000-8000-%012x", 2402 - i);
        rows.push_back(Json{{"id", id}, {"context_id", kContext}, {"group_id", nullptr}, {"position_x", i * 0.5},
                            {"position_y", 1}, {"scale", 1.0}, {"color", "#F7EECC"}, {"content", "note " + std::to_string(i)},
                            {"created_at", "2026-01-01T00:00:00Z"}, {"updated_at", "2026-01-02T00:00:00Z"}});
    }
    return rows;
}

std::vector<Json> set_contexts() {
    std::vector<Json> rows;
    for (const char* id : {"b2000000-0000-4000-8000-000000000002", "b2000000-0000-4000-8000-000000000001"}) {
        Json row = Json{{"id", id}, {"user_id", kUser}, {"cef_profile_id", kProfile}, {"title", std::string("ctx ") + id},
                        {"description", "d"}, {"color", "#48C2FF"}, {"archived", false},
                        {"last_visit_at", "2026-01-01T00:00:00Z"}, {"created_at", "2025-12-31T00:00:00Z"},
                        {"updated_at", "2026-01-01T00:00:00Z"}};
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<Json> set_apps() {
    std::vector<Json> rows;
    for (const char* id : {"c3000000-0000-4000-8000-000000000002", "c3000000-0000-4000-8000-000000000003",
                           "c3000000-0000-4000-8000-000000000001"}) {
        rows.push_back(Json{{"id", id}, {"context_id", kContext}, {"name", std::string("app ") + id}, {"position_x", 0.0},
                            {"position_y", 0.0}, {"visible_on_canvas", true}, {"is_attached", false}, {"scale", 1.0},
                            {"scroll_x", 0.0}, {"scroll_y", 0.0}, {"url", std::string("https://example.com/") + id},
                            {"group_id", nullptr}, {"file_source", nullptr}, {"file_path", nullptr}, {"app_type", "webview"},
                            {"created_at", "2026-01-01T00:00:00Z"}, {"last_activated_at", "2026-01-01T00:00:00Z"},
                            {"updated_at", "2026-01-02T00:00:00Z"}});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Tables, SetInsertLog,
                         ::testing::Values(SetInsertCase{"notes", "canvas_note", set_notes, 3, true},
                                           SetInsertCase{"notesWithAStoredEmbedding", "canvas_note", set_notes, 3, true,
                                                         "canvas_note"},
                                           SetInsertCase{"manyNotes", "canvas_note", set_many_notes, 2402, true,
                                                         "canvas_note"},
                                           SetInsertCase{"apps", "canvas_app", set_apps, 3, true},
                                           SetInsertCase{"appsWithAStoredEmbedding", "canvas_app", set_apps, 3, true,
                                                         "canvas_app"},
                                           SetInsertCase{"contexts", "context", set_contexts, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace merivane::db::test
