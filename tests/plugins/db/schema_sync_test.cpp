/*
 * Checks the database's own triggers, functions and enum types by running SQL and reading back the
 * rows, the change log and the PostgreSQL catalogs. A plain statement stands for a local edit; the
 * same statement under transaction-local settings stands for a server write or a bypass, and the
 * tests compare the marks each leaves in new, modified_columns, sent_to_server, synced and
 * updated_at. The later tests read pg_trigger to pin which triggers exist and under which
 * condition they fire, then run statements in a batch to confirm it. Several expected numbers
 * count tables or triggers of the whole schema, so attaching another table means changing them.
 */
#include <gtest/gtest.h>

#include "schema_fixture.hpp"

namespace merivane::db {
namespace {

using test::SchemaTest;

// note() names four columns, yet all seven tracked ones are expected: on an insert, columns left
// to their defaults (scale, color, content) count as modified too.
TEST_F(SchemaTest, LocalInsertIsNewWithAllTrackedColumnsModified) {
    const auto c = context();
    const auto n = note(c);
    auto row = one("SELECT new, modified_columns::text AS m, synced FROM canvas_note WHERE id = $1::uuid", {n});
    EXPECT_EQ(row["new"], true);
    EXPECT_EQ(row["m"], "{context_id,group_id,position_x,position_y,scale,color,content}");
    EXPECT_EQ(row["synced"], false);
}

// Starts from a confirmed row, because a fresh one already has its tracked columns marked and a
// later change would not show.
TEST_F(SchemaTest, LocalUpdateTracksChangedColumnsOnly) {
    const auto c = context();
    const auto a = app(c);
    confirm("canvas_app", a);
    // An ordinary update with the triggers on; the checks below show that setting this flag does
    // not count as a modified column.
    script("UPDATE canvas_app SET sent_to_server = true");
    const auto before = one("SELECT updated_at::text AS u FROM canvas_app")["u"];
    // icon is not a tracked column: the update moves updated_at but leaves modified_columns empty
    // and sent_to_server true.
    q("UPDATE canvas_app SET icon = 'x.png' WHERE id = $1::uuid", {a});
    auto row = one("SELECT modified_columns::text AS m, sent_to_server, updated_at::text AS u FROM canvas_app");
    EXPECT_EQ(row["m"], "{}");
    EXPECT_EQ(row["sent_to_server"], true);
    EXPECT_NE(row["u"], before);
    q("UPDATE canvas_app SET name = 'Post', position_x = 5 WHERE id = $1::uuid", {a});
    // A second change of name must not list it twice or drop position_x from the update before, so
    // the array ends as {name,position_x}.
    q("UPDATE canvas_app SET name = 'Post 2' WHERE id = $1::uuid", {a});
    row = one("SELECT modified_columns::text AS m, sent_to_server, synced FROM canvas_app");
    EXPECT_EQ(row["m"], "{name,position_x}");
    // A tracked change clears the flag set above, since what was sent no longer matches the row.
    EXPECT_EQ(row["sent_to_server"], false);
    EXPECT_EQ(row["synced"], false);
}

// One starting state of a note and what a plain DELETE should do to it. The two inputs are
// independent: confirmed sets the row's own marks, outbox_status adds a mutation beside it.
struct DeleteCase {
    const char* name;
    bool confirmed;
    const char* outbox_status; // insert mutation waiting in the outbox, or nullptr
    bool survives;             // soft-deleted instead of removed
};

class SchemaDelete : public SchemaTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(SchemaDelete, LocalDeleteBecomesSoftDeleteWhenTheServerKnowsTheRow) {
    const auto& p = GetParam();
    const auto c = context();
    const auto n = note(c);
    if (p.confirmed) confirm("canvas_note", n);
    // The mutation refers to the note by table_key and the id inside pk_json, not by a foreign
    // key, so both must match the row for the delete to find it.
    if (p.outbox_status)
        q("INSERT INTO sync_outbox_mutation (client_mutation_id, user_id, table_key, op, pk_json, pk_hash, status) "
          "VALUES ('m1', gen_random_uuid(), 'canvas_note', 'insert', jsonb_build_object('id', $1::text), 'h', $2)",
          {n, p.outbox_status});
    auto deleted = q("DELETE FROM canvas_note WHERE id = $1::uuid RETURNING id", {n});
    // Looks the row up again by id, since an empty RETURNING alone can't tell a soft delete from a
    // row that was not there.
    auto rows = q("SELECT deleted FROM canvas_note WHERE id = $1::uuid", {n});
    if (p.survives) {
        EXPECT_TRUE(deleted.empty()); // the statement reports no row deleted
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["deleted"], true);
    } else {
        EXPECT_TRUE(rows.empty());
    }
}

// The two middle cases differ in status alone: an insert still being sent keeps the row as
// soft-deleted, because the server may yet store it, while one marked echoed does not hold it
// back. With no mutation, a new row goes for good and a confirmed one stays.
INSTANTIATE_TEST_SUITE_P(Cases, SchemaDelete,
                         ::testing::Values(DeleteCase{"NeverSent", false, nullptr, false},
                                           DeleteCase{"InsertBeingSent", false, "sending", true},
                                           DeleteCase{"InsertEchoed", false, "echoed", false},
                                           DeleteCase{"Confirmed", true, nullptr, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchemaTest, ServerUpdateKeepsUnconfirmedLocalValues) {
    const auto c = context("Local");
    confirm("context", c);
    // After confirm() this leaves title as the one modified column, so the server update below
    // meets one column with a pending edit and one without.
    q("UPDATE context SET title = 'Edited' WHERE id = $1::uuid", {c});
    // Taken after the local edit and before the server's, to show that the server update leaves
    // the local time in place.
    const auto local_updated = one("SELECT updated_at::text AS u FROM context")["u"];
    MUST(with_settings({{"electric.syncing", "true"}},
                       "UPDATE context SET title = 'Server', description = 'from server' WHERE id = $1::uuid", {c}));
    auto row = one("SELECT title, description, updated_at::text AS u, new, modified_columns::text AS m FROM context");
    // The merge works by column: title is in modified_columns and keeps 'Edited', description is
    // not and takes the server's text. title stays marked, so the edit is still waiting to be
    // sent.
    EXPECT_EQ(row["title"], "Edited");
    EXPECT_EQ(row["description"], "from server");
    EXPECT_EQ(row["u"], local_updated);
    EXPECT_EQ(row["m"], "{title}");
}

// The counterpart of the test above: here the local values have been sent and the incoming update
// is flagged as their echo, so the server's title wins and the row counts as synced.
TEST_F(SchemaTest, ServerUpdateOfSyncedOrEchoedRowIsConfirmed) {
    const auto c = context();
    // There is no confirm() before this, so the row is still a local insert when the echo arrives.
    q("UPDATE context SET sent_to_server = true WHERE id = $1::uuid", {c});
    MUST(with_settings({{"electric.syncing", "true"}, {"electric.own_echo", "true"}},
                       "UPDATE context SET title = 'Echo' WHERE id = $1::uuid", {c}));
    auto row = one("SELECT title, new, modified_columns::text AS m, synced FROM context");
    EXPECT_EQ(row["title"], "Echo");
    EXPECT_EQ(row["synced"], true);
}

TEST_F(SchemaTest, ServerInsertOfExistingIdIsSkippedAndBypassDeletesForGood) {
    const auto c = context();
    const auto n = note(c);
    auto r = with_settings({{"electric.syncing", "true"}},
                           "INSERT INTO canvas_note (id, context_id, position_x, position_y, content) "
                           "VALUES ($1::uuid, $2::uuid, 1, 1, 'server') RETURNING id",
                           {n, c});
    // A taken id must not raise an error under electric.syncing: the statement succeeds with no
    // returned row, and the local content stays as it was.
    ASSERT_TRUE(r.has_value()) << r.error().render();
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(one("SELECT content FROM canvas_note")["content"], "");
    // Confirmed first on purpose: a plain DELETE would now turn into a soft delete, so an empty
    // table afterwards shows that the bypass removed the row.
    confirm("canvas_note", n);
    MUST(with_settings({{"electric.bypass_triggers", "true"}}, "DELETE FROM canvas_note WHERE id = $1::uuid", {n}));
    EXPECT_TRUE(q("SELECT id FROM canvas_note").empty());
}

// A set insert that writes the sync marks itself names its table: that table's insert trigger is
// left out for the statement (no local marks, a taken id not skipped by it), any other's runs.
TEST_F(SchemaTest, InsertTriggerIsLeftOutOnlyForTheNamedSetInsertTable) {
    const auto c = context();
    // RETURNING shows the marks as the insert left them. The statement sets neither column itself,
    // so whatever appears comes from the insert trigger or from the column defaults.
    constexpr const char* kInsert = "INSERT INTO canvas_note (id, context_id, position_x, position_y, content) "
                                    "VALUES ($1::uuid, $2::uuid, 1, 1, 'x') RETURNING new, modified_columns::text AS m";
    const std::string named = "5e700000-0000-4000-8000-000000000001";
    auto left_out = with_settings({{"merivane.sync_set_insert", "canvas_note"}}, kInsert, {named, c});
    ASSERT_TRUE(left_out.has_value()) << left_out.error().render();
    ASSERT_EQ(left_out->size(), 1u);
    EXPECT_EQ((*left_out)[0]["new"], false);
    EXPECT_EQ((*left_out)[0]["m"], "{}");
    // Without the trigger a taken id is the unique key's failure, not a silent skip.
    auto taken = with_settings({{"electric.syncing", "true"}, {"merivane.sync_set_insert", "canvas_note"}}, kInsert,
                               {named, c});
    // The same id under electric.syncing alone gives an empty result without an error, as tested
    // above. with_settings() rolls the failed insert back, which leaves the connection usable for
    // the part below.
    EXPECT_FALSE(taken.has_value());

    // A second id is needed because the first insert was committed.
    const std::string other = "5e700000-0000-4000-8000-000000000002";
    // Names canvas_app while inserting into canvas_note, so the trigger runs and marks all seven
    // tracked columns.
    auto ran = with_settings({{"merivane.sync_set_insert", "canvas_app"}}, kInsert, {other, c});
    ASSERT_TRUE(ran.has_value()) << ran.error().render();
    ASSERT_EQ(ran->size(), 1u);
    EXPECT_EQ((*ran)[0]["new"], true);
    EXPECT_EQ((*ran)[0]["m"], "{context_id,group_id,position_x,position_y,scale,color,content}");
}

// Input for one comparison; nullptr stands for SQL NULL, which differs from an empty object or an
// empty array.
struct PublicJsonCase {
    const char* name;
    const char* row;     // JSON text or nullptr
    const char* columns; // array text or nullptr
};

class SchemaPublicJson : public SchemaTest, public ::testing::WithParamInterface<PublicJsonCase> {};

// The change log's public part of a row gives what the set expression over the columns gives.
TEST_P(SchemaPublicJson, MatchesTheAggregateOverTheColumns) {
    const auto& p = GetParam();
    // The text stays a JSON string and the ::jsonb cast in the query parses it. Both branches are
    // wrapped in Json so that nullptr becomes a null parameter.
    const Json row = p.row ? Json(p.row) : Json(nullptr);
    const Json columns = p.columns ? Json(p.columns) : Json(nullptr);
    auto got = one("SELECT pool_change_public_json($1::jsonb, $2::text[])::text AS v", {row, columns});
    // The reference result. The ? filter drops columns that are not keys of the row, and a NULL
    // row or NULL column name makes it NULL, which drops them too. With no rows left the aggregate
    // is NULL, and coalesce turns that into {}.
    auto expected = one("SELECT coalesce(jsonb_object_agg(col, $1::jsonb -> col), '{}'::jsonb)::text AS v "
                        "FROM unnest($2::text[]) AS col WHERE $1::jsonb ? col",
                        {row, columns});
    // Comparing text is enough, since jsonb prints its keys in a fixed order and with fixed
    // spacing whatever the input looked like.
    EXPECT_EQ(got["v"], expected["v"]);
}

// Traced through the reference query: Subset gives a and c, keeping c because its key exists
// although its value is null. MissingColumn gives a without z, RepeatedColumn gives a once, and
// NullColumnName gives a alone. NoColumns, NullColumns and NullRow give {}.
INSTANTIATE_TEST_SUITE_P(
    Cases, SchemaPublicJson,
    ::testing::Values(PublicJsonCase{"Subset", R"({"a": 1, "b": "x", "c": null})", "{a,c}"},
                      PublicJsonCase{"MissingColumn", R"({"a": 1})", "{a,z}"},
                      PublicJsonCase{"RepeatedColumn", R"({"a": {"n": [1, 2]}})", "{a,a}"},
                      PublicJsonCase{"NoColumns", R"({"a": 1})", "{}"},
                      PublicJsonCase{"NullColumns", R"({"a": 1})", nullptr},
                      PublicJsonCase{"NullRow", nullptr, "{a}"},
                      PublicJsonCase{"NullColumnName", R"({"a": 1})", "{a,NULL}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchemaTest, AttachFunctionsRefuseBadTargets) {
    struct Case {
        const char* sql;
        const char* error;
    };
    // plain has an id but none of the sync columns, so the first message lists all of them except
    // id; the view serves the cases about targets that are not tables.
    script("CREATE TABLE plain (id uuid, other text); CREATE VIEW plain_view AS SELECT 1 AS id");
    // The lists in the messages are sorted and leave out what exists: for nope, content, aaa the
    // error names aaa and nope. The empty array needs its cast, because PostgreSQL can't infer an
    // element type for ARRAY[].
    const Case cases[] = {
        {"SELECT client_sync_attach_table('plain')",
         "client_sync_attach_table(plain): missing required columns: deleted, modified_columns, new, sent_to_server, synced, updated_at"},
        {"SELECT client_sync_attach_table('plain_view')", "client_sync_attach_table target plain_view is not a table"},
        {"SELECT client_sync_attach_table('canvas_note', ARRAY['nope', 'content', 'aaa'])",
         "client_sync_attach_table(canvas_note): missing tracked columns: aaa, nope"},
        {"SELECT client_sync_attach_table('canvas_note', ARRAY[]::text[])",
         "client_sync_attach_table(canvas_note): tracked columns are empty"},
        {"SELECT pool_change_attach_table('plain_view', 'p', false, 'id', NULL, ARRAY['id'])",
         "pool_change_attach_table target plain_view is not a table"},
    };
    for (const auto& c : cases) {
        auto r = try_q(c.sql);
        ASSERT_FALSE(r.has_value()) << c.sql;
        // Searches within the rendered error, as the rendering may hold more than the message.
        EXPECT_NE(r.error().render().find(c.error), std::string::npos) << r.error().render();
    }
}

struct SwitchCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    bool touched;  // updated_at moves on
    bool tracked;  // the change is recorded in modified_columns
};
// GoogleTest finds this overload by argument lookup and prints the case's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class SchemaTriggerSwitch : public SchemaTest, public ::testing::WithParamInterface<SwitchCase> {};

// The settings that switch the touch and the sync update trigger off, in every spelling the
// setting reader takes, and only those.
TEST_P(SchemaTriggerSwitch, TouchAndTrackingFollowTheSettings) {
    const auto c = context();
    const auto a = app(c);
    // Empties modified_columns, so a name found there later can come just from the update under
    // test.
    confirm("canvas_app", a);
    // A fixed past time makes the later > comparison independent of clock precision. The
    // switched-off cases also rely on the touch trigger leaving an explicitly written updated_at
    // alone.
    script("UPDATE canvas_app SET updated_at = '2026-01-01T00:00:00Z'");
    MUST(with_settings(GetParam().settings, "UPDATE canvas_app SET name = 'Renamed' WHERE id = $1::uuid", {a}));
    const auto row = one("SELECT updated_at > '2026-01-01T00:00:00Z' AS touched, 'name' = ANY(modified_columns) AS "
                         "tracked, name FROM canvas_app WHERE id = $1::uuid",
                         {a});
    // Holds in every case: the settings switch off the triggers' work, not the update itself.
    EXPECT_EQ(row["name"], "Renamed");
    EXPECT_EQ(row["touched"], GetParam().touched);
    EXPECT_EQ(row["tracked"], GetParam().tracked);
}

// The reader takes true, on, 1, t and YES, in any letter case as "True" shows, but does not trim:
// " true" with a leading space leaves both triggers running, as do false, off and an empty value.
const SwitchCase kSwitchCases[] = {
    {"none", {}, true, true},
    {"bypass_true", {{"electric.bypass_triggers", "true"}}, false, false},
    {"bypass_on", {{"electric.bypass_triggers", "on"}}, false, false},
    {"bypass_one", {{"electric.bypass_triggers", "1"}}, false, false},
    {"bypass_t", {{"electric.bypass_triggers", "t"}}, false, false},
    {"bypass_yes_upper", {{"electric.bypass_triggers", "YES"}}, false, false},
    {"bypass_false", {{"electric.bypass_triggers", "false"}}, true, true},
    {"bypass_empty", {{"electric.bypass_triggers", ""}}, true, true},
    {"bypass_spaced", {{"electric.bypass_triggers", " true"}}, true, true},
    {"syncing_true", {{"electric.syncing", "True"}}, false, false},
    {"syncing_off", {{"electric.syncing", "off"}}, true, true},
};

INSTANTIATE_TEST_SUITE_P(Settings, SchemaTriggerSwitch, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Those two triggers test the settings in their WHEN clause, so a switched-off update calls
// neither function.
TEST_F(SchemaTest, TheSwitchedOffTriggersAreSkippedBeforeTheirFunction) {
    // tgqual holds a trigger's WHEN condition and is NULL when there is none, so each row returned
    // is a trigger that would call its function before looking at the settings.
    const auto rows = q("SELECT c.relname AS t, g.tgname AS name FROM pg_trigger g JOIN pg_class c ON c.oid = g.tgrelid "
                        "JOIN pg_proc p ON p.oid = g.tgfoid WHERE p.proname IN ('client_touch_updated_at', "
                        "'client_sync_handle_update') AND g.tgqual IS NULL");
    // The message is evaluated just when the check fails, so rows[0] is not touched while rows is
    // empty.
    EXPECT_TRUE(rows.empty()) << rows[0].dump();
    // The query above would also pass if no such trigger existed; the exact count closes that gap
    // and has to change when a table is attached to or detached from the sync.
    EXPECT_EQ(one("SELECT count(*) AS n FROM pg_trigger g JOIN pg_proc p ON p.oid = g.tgfoid WHERE p.proname = "
                  "'client_sync_handle_update' AND g.tgqual IS NOT NULL")["n"],
              11);
}

// Each pooled table's inserts go through their own change-log trigger, which skips a set insert's
// rows in its WHEN clause; updates and deletes through the other, with the same arguments.
TEST_F(SchemaTest, TheChangeLogSkipsASetInsertsRowsBeforeItsFunction) {
    // The LEFT JOIN keeps a table that lacks the insert trigger: it comes back with NULLs and
    // fails the checks below instead of dropping out of the result.
    const auto pairs = q("SELECT c.relname AS t, u.tgtype::int AS changed, i.tgtype::int AS inserted, u.tgargs = i.tgargs AS "
                         "same_args, pg_get_triggerdef(i.oid) AS insert_definition FROM pg_trigger u JOIN pg_class c ON "
                         "c.oid = u.tgrelid LEFT JOIN pg_trigger i ON i.tgrelid = u.tgrelid AND i.tgname = "
                         "'z_pool_change_log_insert_trigger' WHERE u.tgname = 'z_pool_change_log_trigger' ORDER BY 1");
    EXPECT_EQ(pairs.size(), 22u);
    // Together with the pairs this rules out a table that has the insert trigger without the other
    // one.
    EXPECT_EQ(one("SELECT count(*) AS n FROM pg_trigger WHERE tgname = 'z_pool_change_log_insert_trigger'")["n"], pairs.size());
    // pg_trigger.tgtype: row 1, insert 4, delete 8, update 16.
    for (const auto& row : pairs) {
        const std::string table = row["t"];
        // Equality with 25, and with 5 for the insert trigger, also excludes bit 2, BEFORE: both
        // are row triggers that fire after the change, each on its own events.
        EXPECT_EQ(row["changed"], 1 | 8 | 16) << table;
        EXPECT_EQ(row["inserted"], 1 | 4) << table;
        EXPECT_EQ(row["same_args"], true) << table;
        // The condition must name the trigger's own table; with another table's name, a set insert
        // into this one would be logged and one into the other would silence it.
        EXPECT_NE(row["insert_definition"].get<std::string>().find(
                      "AND (current_setting('merivane.pool_change_set_insert'::text, true) IS DISTINCT FROM '" + table +
                      "'::text))) EXECUTE FUNCTION pool_change_log_handle("),
                  std::string::npos)
            << row["insert_definition"];
    }
    // Nothing fires after the change log on an insert.
    const auto later = q("SELECT tgname FROM pg_trigger WHERE NOT tgisinternal AND tgname > 'z_pool_change_log_insert_trigger' "
                         "AND tgname <> 'z_pool_change_log_trigger'");
    // PostgreSQL fires triggers for the same event in name order, so a name sorting later would
    // run after the log. The excluded one sorts later too, but has no insert event.
    EXPECT_TRUE(later.empty()) << Json(later).dump();

    // Created before the batch starts, so the context's own insert adds no entry.
    const std::string ctx = context();
    const char* skipped = "d4000000-0000-4000-8000-000000000001";
    const char* logged = "d4000000-0000-4000-8000-000000000002";
    const std::string insert = "INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES ($1::uuid, "
                               "$2::uuid, 0, 0, 'new')";
    // Seven statements give four entries. The first note's insert is skipped but its update is
    // logged; the group insert is logged because the setting names canvas_note; after the reset to
    // an empty string the second note's insert and delete are both logged.
    const auto entries = in_batch({
        {"SELECT set_config('merivane.pool_change_set_insert', 'canvas_note', true)", {}},
        {insert, {skipped, ctx}},
        {"UPDATE canvas_note SET content = 'changed' WHERE id = $1::uuid", {skipped}},
        {"INSERT INTO canvas_group (context_id, color) VALUES ($1::uuid, 'red')", {ctx}},
        {"SELECT set_config('merivane.pool_change_set_insert', '', true)", {}},
        {insert, {logged, ctx}},
        {"DELETE FROM canvas_note WHERE id = $1::uuid", {logged}},
    });
    ASSERT_EQ(entries.size(), 4u) << Json(entries).dump();
    // row_json may arrive as JSON text or as a parsed value; this accepts either.
    auto object = [](const Json& v) { return v.is_string() ? Json::parse(v.get<std::string>()) : v; };
    EXPECT_EQ(entries[0]["table_name"], "canvas_note");
    EXPECT_EQ(entries[0]["row_id"], skipped);
    // The entry is the update's and carries the new content, so the row is not lost to the log
    // although its insert was left out.
    EXPECT_EQ(object(entries[0]["row_json"]).at("content"), "changed");
    EXPECT_EQ(entries[1]["table_name"], "canvas_group");
    EXPECT_EQ(entries[2]["row_id"], logged);
    EXPECT_EQ(entries[2]["op"], "INSERT");
    EXPECT_EQ(object(entries[2]["row_json"]).at("content"), "new");
    EXPECT_EQ(entries[3]["row_id"], logged);
    EXPECT_EQ(entries[3]["op"], "DELETE");
}

// A table attached later gets the same two change-log triggers.
TEST_F(SchemaTest, AnAttachedTableGetsBothChangeLogTriggers) {
    // Attached outside a batch, with a pool name found nowhere else here, so the entries below can
    // be told apart by pool_name.
    script("CREATE TABLE attach_probe (id uuid PRIMARY KEY, context_id uuid, label text); "
           "SELECT pool_change_attach_table('attach_probe', 'pool.probe', false, 'id', 'context_id', ARRAY['id', 'label'])");
    const auto triggers = q("SELECT tgname, tgtype::int AS type, tgqual IS NOT NULL AS qualified FROM pg_trigger WHERE "
                            "tgrelid = 'attach_probe'::regclass ORDER BY tgname");
    // ORDER BY tgname puts the insert trigger first, since "insert" sorts before "trigger" at the
    // point where the two names differ.
    ASSERT_EQ(triggers.size(), 2u) << Json(triggers).dump();
    EXPECT_EQ(triggers[0]["tgname"], "z_pool_change_log_insert_trigger");
    EXPECT_EQ(triggers[0]["type"], 1 | 4);
    EXPECT_EQ(triggers[0]["qualified"], true);
    EXPECT_EQ(triggers[1]["tgname"], "z_pool_change_log_trigger");
    EXPECT_EQ(triggers[1]["type"], 1 | 8 | 16);
    const char* id = "e5000000-0000-4000-8000-000000000001";
    // Mirrors the canvas_note test on the new table: the first insert is skipped under the
    // setting, and the insert and update of the other row give the two entries. context_id is NULL
    // in both, which does not stop the logging.
    const auto entries = in_batch({
        {"SELECT set_config('merivane.pool_change_set_insert', 'attach_probe', true)", {}},
        {"INSERT INTO attach_probe VALUES ('e5000000-0000-4000-8000-000000000002', NULL, 'skipped')", {}},
        {"SELECT set_config('merivane.pool_change_set_insert', '', true)", {}},
        {"INSERT INTO attach_probe VALUES ($1::uuid, NULL, 'one')", {id}},
        {"UPDATE attach_probe SET label = 'two' WHERE id = $1::uuid", {id}},
    });
    ASSERT_EQ(entries.size(), 2u) << Json(entries).dump();
    for (const auto& entry : entries) {
        EXPECT_EQ(entry["pool_name"], "pool.probe");
        EXPECT_EQ(entry["row_id"], id);
    }
}

// Outside a change batch neither change-log trigger calls its function (which would log nothing);
// within one each row change still does. Every attached table's two triggers test the batch.
TEST_F(SchemaTest, TheChangeLogTriggersCallTheirFunctionOnlyWithinABatch) {
    // position() gives 0 when the text is absent, so the result lists triggers without the guard.
    // An unset setting reads as NULL and an empty one as '', and <> '' is true for neither, so
    // both count as outside a batch.
    const auto unguarded = q("SELECT c.relname AS t, g.tgname FROM pg_trigger g JOIN pg_class c ON c.oid = g.tgrelid WHERE "
                             "g.tgname IN ('z_pool_change_log_trigger', 'z_pool_change_log_insert_trigger') AND "
                             "position('(current_setting(''merivane.pool_change_batch_id''::text, true) <> ''''::text)' IN "
                             "pg_get_triggerdef(g.oid)) = 0");
    EXPECT_TRUE(unguarded.empty()) << Json(unguarded).dump();
    // Two triggers for each of the 22 pooled tables counted in the earlier test.
    EXPECT_EQ(one("SELECT count(*) AS n FROM pg_trigger WHERE tgname IN ('z_pool_change_log_trigger', "
                  "'z_pool_change_log_insert_trigger')")["n"],
              44);

    const std::string ctx = context();
    const char* id = "d5000000-0000-4000-8000-000000000001";
    // The calls of the change-log function in one transaction with `batch` set, and the entries
    // logged for the row.
    auto calls = [&](const std::string& batch) {
        script("BEGIN");
        // Function calls are not counted by default; 'pl' counts those in procedural languages.
        // LOCAL ends with the transaction, and the role must be allowed to change this setting.
        q("SET LOCAL track_functions = 'pl'");
        q("SELECT set_config('merivane.pool_change_batch_id', $1, true)", {batch});
        q("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES ($1::uuid, $2::uuid, 0, 0, 'a')",
          {id, ctx});
        q("UPDATE canvas_note SET content = 'b' WHERE id = $1::uuid", {id});
        // The note is new and has no outbox mutation, so this really removes the row and fires the
        // delete event; a confirmed row would be updated instead.
        q("DELETE FROM canvas_note WHERE id = $1::uuid", {id});
        // The view covers the current transaction, so it has to be read before ROLLBACK. A
        // function that was not called has no row there, hence the coalesce to 0.
        const auto n = one("SELECT coalesce(sum(f.calls), 0)::int AS n FROM pg_stat_xact_user_functions f WHERE "
                           "f.funcname = 'pool_change_log_handle'")["n"];
        const auto logged = one("SELECT count(*)::int AS n FROM meta.pool_change_log WHERE row_id = $1", {id})["n"];
        // Undoes the note and its log entries, so the next call can insert the same id and starts
        // counting from zero.
        script("ROLLBACK");
        return std::make_pair(n.get<int>(), logged.get<int>());
    };
    EXPECT_EQ(calls(""), std::make_pair(0, 0));
    // Insert, update and delete each make one call and one entry.
    EXPECT_EQ(calls("batch-2"), std::make_pair(3, 3));
}

TEST_F(SchemaTest, EveryTableWithUpdatedAtHasTheTouchTrigger) {
    // Looks at ordinary tables in public that have an updated_at column, so a table added without
    // the trigger is reported by name.
    auto rows = q("SELECT c.relname AS t FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                  "WHERE n.nspname = 'public' AND c.relkind = 'r' "
                  "AND EXISTS (SELECT 1 FROM pg_attribute a WHERE a.attrelid = c.oid AND a.attname = 'updated_at') "
                  "AND NOT EXISTS (SELECT 1 FROM pg_trigger g WHERE g.tgrelid = c.oid AND g.tgname = 'a_client_touch_updated_at')");
    EXPECT_TRUE(rows.empty()) << rows[0].dump();
    // Guards against the first query passing because it matched no table; a new table with
    // updated_at raises this number.
    EXPECT_EQ(one("SELECT count(*) AS n FROM pg_trigger WHERE tgname = 'a_client_touch_updated_at'")["n"], 22);
}

} // namespace
} // namespace merivane::db

namespace merivane::db {
namespace {

using test::SchemaTest;

// The order matters as well as the values, because PostgreSQL compares and sorts enum values by
// their declared position.
TEST_F(SchemaTest, EnumTypesHoldTheirValuesInOrder) {
    const std::pair<const char*, const char*> enums[] = {
        {"messenger_variant", "External,Telegram"},
        {"canvas_file_source", "context,os,absolute"},
        {"image_cache_kind", "messenger-avatar"},
        {"canvas_app_type", "webview,file"},
        {"usage_entity_type", "context,canvas_app"},
        {"usage_event_type", "open"},
        {"file_browser_os_root_kind", "home,absolute"},
        {"file_browser_context_root_kind", "context,link"},
        {"file_browser_trash_state", "moving,trashed"},
        {"file_browser_sort_column", "name,type,modified"},
        {"file_browser_sort_direction", "asc,desc"},
        {"ai_chat_message_role", "user,assistant"},
        {"agent_resource_type", "canvas_note,canvas_app,messenger_chat,file"},
    };
    for (const auto& [type, values] : enums) {
        // to_regtype gives NULL for an unknown type. The aggregate then still returns one row,
        // with a NULL v, so a missing type fails the comparison below rather than the row count in
        // one().
        auto row = one("SELECT string_agg(enumlabel, ',' ORDER BY enumsortorder) AS v FROM pg_enum "
                       "WHERE enumtypid = to_regtype($1)",
                       {type});
        EXPECT_EQ(row["v"], values) << type;
    }
    // 'size' is not among the sort columns listed above, so the cast itself must fail; try_q()
    // returns that error for inspection.
    auto refused = try_q("SELECT 'size'::file_browser_sort_column");
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().render().find("invalid input value for enum file_browser_sort_column"), std::string::npos);
}

} // namespace
} // namespace merivane::db
