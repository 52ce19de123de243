/*
 * Runs SQL against the database schema through the SchemaTest fixture and checks how its triggers,
 * constraints, functions and indexes respond: change-log entries, soft deletes and their cleanup,
 * error texts, search keys and notifications. A test builds its rows with fixture helpers such as
 * context, app and note, then runs statements and compares the outcome with literal expectations,
 * often held in a table of cases. Change-log tests send statements through in_batch, get the
 * logged rows back, and let ops or entries fold them into one string, so number, order and content
 * are compared together. Cases in those tables share rows and build on what earlier cases left, so
 * their order matters.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "plugins/db/queries/search/sql.hpp"
#include "schema_fixture.hpp"

namespace merivane::db {
namespace {

using test::SchemaTest;

// Folds a log into "table:op" words parted by blanks, in log order. A move between contexts reads
// "canvas_app:DELETE canvas_app:INSERT"; an empty log gives "", which is how a case says that
// nothing was recorded.
std::string ops(const Rows& log) {
    std::string out;
    for (const auto& e : log) {
        if (!out.empty()) out += ' ';
        out += e["table_name"].get<std::string>() + ":" + e["op"].get<std::string>();
    }
    return out;
}

TEST_F(SchemaTest, ChangeLogIsEmptyOutsideALiveBatch) {
    const auto c = context();
    // This insert goes straight through the fixture instead of in_batch, so it must leave no row
    // behind in the log table.
    app(c);
    EXPECT_TRUE(q("SELECT id FROM meta.pool_change_log").empty());
}

// Walks one app row through a chain of updates and checks which of them reach the log. An update
// that stays visible is expected as INSERT with the new state; there is no separate op for updates
// here.
TEST_F(SchemaTest, ChangeLogRecordsVisibleChangesOnly) {
    const auto c1 = context("One");
    const auto c2 = context("Two");
    const auto a = app(c1);
    struct Case {
        const char* sql;
        const char* expected;
    };
    // All cases act on the same row, so each starts where the one before stopped. The first two
    // touch bookkeeping columns only and log nothing. Changing the context logs a DELETE for the
    // old one and an INSERT for the new. Setting deleted logs DELETE, a rename while deleted logs
    // nothing, and clearing deleted logs INSERT again. Reordering the cases changes what they
    // should expect.
    const Case cases[] = {
        {"UPDATE canvas_app SET modified_columns = '{}', sent_to_server = true WHERE id = $1::uuid", ""},
        {"UPDATE canvas_app SET new = NOT new WHERE id = $1::uuid", ""},
        {"UPDATE canvas_app SET sent_to_server = false, icon = 'j.png' WHERE id = $1::uuid", "canvas_app:INSERT"},
        {"UPDATE canvas_app SET icon = 'i.png' WHERE id = $1::uuid", "canvas_app:INSERT"},
        {"UPDATE canvas_app SET context_id = (SELECT id FROM context WHERE title = 'Two') WHERE id = $1::uuid",
         "canvas_app:DELETE canvas_app:INSERT"},
        {"UPDATE canvas_app SET deleted = true WHERE id = $1::uuid", "canvas_app:DELETE"},
        {"UPDATE canvas_app SET name = 'Hidden' WHERE id = $1::uuid", ""},
        {"UPDATE canvas_app SET deleted = false WHERE id = $1::uuid", "canvas_app:INSERT"},
    };
    // Each case gets a batch of its own, so the string holds the entries of that one statement,
    // while the row keeps its new state for the next case.
    for (const auto& c : cases) EXPECT_EQ(ops(in_batch({{c.sql, {a}}})), c.expected) << c.sql;

    // The chain above left the row in context Two, so moving it to One must log the DELETE under
    // c2 first and the INSERT under c1 second.
    auto moved = in_batch({{"UPDATE canvas_app SET context_id = $2::uuid WHERE id = $1::uuid", {a, c1}}});
    // A fatal check, because the lines below index both entries and would read past the end of a
    // shorter log.
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[0]["context_id"], c2);
    EXPECT_TRUE(moved[0]["row_json"].is_null());
    EXPECT_EQ(moved[1]["context_id"], c1);
    EXPECT_EQ(moved[1]["pool_name"], "pool.canvasApp.byContext");
    // The name was set by the case that logged nothing, as the row was deleted then. Finding it
    // here shows that row_json carries the whole current row, not just the columns this statement
    // changed.
    EXPECT_EQ(moved[1]["row_json"]["name"], "Hidden");
    // The two bookkeeping columns have to stay out of the logged row, though the table has them.
    EXPECT_FALSE(moved[1]["row_json"].contains("deleted"));
    EXPECT_FALSE(moved[1]["row_json"].contains("modified_columns"));

    // app_state has one row, keyed 1, and the log holds that key as text. Its entry is flagged as
    // a snapshot, unlike the canvas_note entry checked in ChangeLogEntriesOfInsertsAndRemovals.
    auto state = in_batch({{"UPDATE app_state SET active_context_id = $1::uuid", {c1}}});
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0]["row_id"], "1");
    EXPECT_EQ(state[0]["snapshot"], true);
    EXPECT_EQ(state[0]["row_json"]["active_context_id"], c1);
}

// The keys of an entry's row_json, sorted, or "null" when it has none.
std::string keys(const Json& row_json) {
    // A separate word for null keeps a removal, which has no row_json, apart from an empty object,
    // which would give "".
    if (row_json.is_null()) return "null";
    std::vector<std::string> names;
    for (const auto& [key, value] : row_json.items()) names.push_back(key);
    // Sorting frees the result from the order in which the object yields its keys, so an
    // expectation can list the columns alphabetically.
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ",") + name;
    return out;
}

// Each entry as table:op:context:keys, "-" for an entry without a context.
std::string entries(const Rows& log, const std::string& ctx) {
    std::string out;
    for (const auto& e : log) {
        if (!out.empty()) out += ' ';
        const auto& context = e["context_id"];
        // The expected context is printed as "ctx" because its id differs from run to run. A wrong
        // context prints its real id, so a failing comparison shows where the entry went. Removing
        // a stage row of the expected context gives "stage:DELETE:ctx:null".
        out += e["table_name"].get<std::string>() + ":" + e["op"].get<std::string>() + ":" +
               (context.is_null() ? "-" : context == ctx ? "ctx" : context.get<std::string>()) + ":" + keys(e["row_json"]);
    }
    return out;
}

// Checks the full shape of single entries: which columns an insert publishes, which context it is
// filed under, and that a removal carries none of the row's data, whether the row was marked or
// really removed.
TEST_F(SchemaTest, ChangeLogEntriesOfInsertsAndRemovals) {
    const auto c = context();
    const auto confirmed = note(c);
    // A confirmed note plays the row the server already has. Deleting it marks it deleted, whereas
    // the unconfirmed local note is removed for good. The log looks the same for both, one DELETE
    // with null row_json.
    confirm("canvas_note", confirmed);
    const auto soft_deleted = note(c);
    confirm("canvas_note", soft_deleted);
    // Done outside in_batch, so the entry for the soft delete is not part of what the last case
    // sees; that case gets only the entry of the final removal.
    q("UPDATE canvas_note SET deleted = true WHERE id = $1::uuid", {soft_deleted});
    // A fixed id lets one case insert the note and a later one delete it by the same key.
    const std::string local = "0b7e6c3a-5f0d-4c1e-9a35-2f4d8e1b6c70";
    // Listed in the sorted form that keys() produces. A new public column of canvas_note has to be
    // added here in its alphabetical place.
    const std::string note_keys = "color,content,context_id,created_at,group_id,id,position_x,position_y,scale,updated_at";
    struct Case {
        std::string what;
        std::vector<std::pair<std::string, std::vector<Json>>> statements;
        std::string expected;
    };
    // The order counts here too: the stage row and the local note are inserted by one case and
    // deleted by a later one. In the last case the third argument of set_config makes the setting
    // last for the current transaction only, so it must share a batch with the DELETE that relies
    // on it.
    const std::vector<Case> cases = {
        {"a local note: its key, context and public columns",
         {{"INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES ($1::uuid, $2::uuid, 1, 2, 'hi')",
           {local, c}}},
         "canvas_note:INSERT:ctx:" + note_keys},
        {"a row inserted deleted is in no pool",
         {{"INSERT INTO canvas_note (context_id, position_x, position_y, deleted) VALUES ($1::uuid, 0, 0, true)", {c}}},
         ""},
        {"a pool without a context column",
         {{"INSERT INTO context (title, color, cef_profile_id) VALUES ('Other', '#112233', $1::uuid)", {default_profile()}}},
         "context:INSERT:-:archived,cef_profile_id,color,created_at,description,id,last_visit_at,title,updated_at,user_id"},
        {"a table without a deleted column, its key its context",
         {{"INSERT INTO stage (id, relative_x, relative_y, scale) VALUES ($1::uuid, 0, 0, 1)", {c}}},
         "stage:INSERT:ctx:id,relative_x,relative_y,scale"},
        {"removing it", {{"DELETE FROM stage WHERE id = $1::uuid", {c}}}, "stage:DELETE:ctx:null"},
        {"a row the server never had goes for good", {{"DELETE FROM canvas_note WHERE id = $1::uuid", {local}}},
         "canvas_note:DELETE:ctx:null"},
        {"a row the server has is marked deleted", {{"DELETE FROM canvas_note WHERE id = $1::uuid", {confirmed}}},
         "canvas_note:DELETE:ctx:null"},
        {"a soft-deleted row removed for good leaves a second entry",
         {{"SELECT set_config('electric.bypass_triggers', 'true', true)", {}},
          {"DELETE FROM canvas_note WHERE id = $1::uuid", {soft_deleted}}},
         "canvas_note:DELETE:ctx:null"},
    };
    for (const auto& one_case : cases) EXPECT_EQ(entries(in_batch(one_case.statements), c), one_case.expected) << one_case.what;

    // in_batch hands back the log, not the row from RETURNING, so the generated id is read from
    // the table afterwards, by the content text, and compared with the entry.
    const auto inserted = in_batch({{"INSERT INTO canvas_note (context_id, position_x, position_y, content) "
                                     "VALUES ($1::uuid, 1, 2, 'text') RETURNING id",
                                     {c}}});
    ASSERT_EQ(inserted.size(), 1u);
    const auto written = one("SELECT id::text AS id, position_y, content FROM canvas_note WHERE content = 'text'");
    EXPECT_EQ(inserted[0]["row_id"], written["id"]);
    EXPECT_EQ(inserted[0]["pool_name"], "pool.canvasNote.byContext");
    EXPECT_EQ(inserted[0]["snapshot"], false);
    EXPECT_EQ(inserted[0]["row_json"]["id"], written["id"]);
    EXPECT_EQ(inserted[0]["row_json"]["content"], "text");
    EXPECT_EQ(inserted[0]["row_json"]["position_y"], 2);
    // A NULL column stays in the entry as a JSON null instead of being left out; note_keys above
    // likewise lists group_id for a note without a group.
    EXPECT_TRUE(inserted[0]["row_json"]["group_id"].is_null());
}

// Fills a context with one of each dependent row, deletes the context and expects the dependents
// to be gone or marked. The context's own entry must come last, so a reader of the log sees the
// children leave first.
TEST_F(SchemaTest, ContextSoftDeleteCleansUpChildrenBeforeItsOwnEntry) {
    const auto c = context();
    const auto a = app(c, "A");
    const auto b = app(c, "B");
    const auto s = split(c, a, b);
    note(c);
    q("INSERT INTO context_runtime (id, active_split_id) VALUES ($1::uuid, $2::uuid)", {c, s});
    q("INSERT INTO stage (id, relative_x, relative_y, scale) VALUES ($1::uuid, 0, 0, 1)", {c});
    // Without this step the rows would count as never sent and be removed for good, and the final
    // count of soft-deleted contexts would be 0 instead of 1.
    for (const auto& t : {"context", "canvas_app", "canvas_split", "canvas_note"}) {
        for (const auto& row : q(fmt::format("SELECT id::text AS id FROM {}", t))) confirm(t, row["id"]);
    }
    auto log = in_batch({{"DELETE FROM context WHERE id = $1::uuid", {c}}});
    // Fatal, since back() on an empty log is undefined.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["table_name"], "context");
    EXPECT_EQ(log.back()["op"], "DELETE");
    // Six counts in one row, so a single comparison covers them. Apps, splits and notes are
    // counted by their deleted flag and may remain as marked rows; context_runtime and stage are
    // counted whole and must be really empty.
    auto alive = one("SELECT (SELECT count(*) FROM canvas_app WHERE deleted = false) AS apps, "
                     "(SELECT count(*) FROM canvas_split WHERE deleted = false) AS splits, "
                     "(SELECT count(*) FROM canvas_note WHERE deleted = false) AS notes, "
                     "(SELECT count(*) FROM context_runtime) AS runtimes, (SELECT count(*) FROM stage) AS stages, "
                     "(SELECT count(*) FROM context WHERE deleted) AS soft_deleted_contexts");
    EXPECT_EQ(alive, Json::parse(R"({"apps":0,"notes":0,"runtimes":0,"soft_deleted_contexts":1,"splits":0,"stages":0})"));
}

// Deletes one of the two apps of a split that is also the active one. The split cannot stand with
// one member, so it must be marked deleted, and the runtime row must stay but lose its reference
// to it.
TEST_F(SchemaTest, SoftDeletingASplitMemberRemovesTheSplitAndClearsTheRuntime) {
    const auto c = context();
    const auto a = app(c, "A");
    const auto b = app(c, "B");
    const auto s = split(c, a, b);
    for (const auto& id : {a, b}) confirm("canvas_app", id);
    // The split is confirmed as well, so that its row outlives the removal and its deleted flag
    // can still be read below.
    confirm("canvas_split", s);
    q("INSERT INTO context_runtime (id, active_split_id) VALUES ($1::uuid, $2::uuid)", {c, s});
    q("DELETE FROM canvas_app WHERE id = $1::uuid", {a});
    EXPECT_EQ(one("SELECT deleted FROM canvas_split")["deleted"], true);
    EXPECT_TRUE(one("SELECT active_split_id FROM context_runtime")["active_split_id"].is_null());
}

TEST_F(SchemaTest, GroupWithOneLiveMemberLeftIsRemovedUnlessSyncing) {
    // Each round builds its own context, group and notes, so the second does not depend on what
    // the first removed.
    for (const bool syncing : {false, true}) {
        const auto c = context(syncing ? "Sync" : "Local");
        const auto g = group(c);
        const auto n1 = note(c, g);
        const auto n2 = note(c, g);
        for (const auto& id : {n1, n2}) confirm("canvas_note", id);
        confirm("canvas_group", g);
        if (syncing) {
            // Under the syncing setting the note is marked by a direct UPDATE, as a change coming
            // in from the server. Group and second note must then stay as they are, because
            // cleanup is left out while syncing.
            MUST(with_settings({{"electric.syncing", "true"}}, "UPDATE canvas_note SET deleted = true WHERE id = $1::uuid", {n1}));
        } else {
            q("DELETE FROM canvas_note WHERE id = $1::uuid", {n1});
        }
        // Both tables are narrowed to one id, so the cross join gives exactly one row, showing the
        // group's flag next to the remaining member's reference.
        auto row = one("SELECT g.deleted AS group_deleted, n.group_id::text AS other_group FROM canvas_group g, canvas_note n "
                       "WHERE g.id = $1::uuid AND n.id = $2::uuid",
                       {g, n2});
        // In the local round syncing is false, so the group must be deleted and n2 must have no
        // group. In the syncing round both expectations turn round: group alive, n2 still in it.
        EXPECT_EQ(row["group_deleted"], !syncing);
        EXPECT_EQ(row["other_group"].is_null(), !syncing);
    }
}

// Each statement breaks one rule between rows or within a row, and must fail with a text that
// tells which. Two contexts, each with an app and a group, supply the rows that belong to the
// wrong side.
TEST_F(SchemaTest, ConsistencyChecksRaiseTheirTexts) {
    const auto c1 = context("One");
    const auto c2 = context("Two");
    const auto a1 = app(c1, "A");
    const auto a2 = app(c2, "B");
    const auto a3 = app(c1, "C");
    const auto g1 = group(c1);
    const auto g2 = group(c2);
    const auto loose = note(c1);
    const auto grouped = note(c1, g1);
    q("DELETE FROM canvas_app WHERE id = $1::uuid", {a3}); // never sent: removed for good
    struct Case {
        const char* sql;
        std::vector<Json> params;
        std::string error;
    };
    // A failed statement changes nothing, so these cases do not depend on each other. Some texts
    // end with the id of the context that was violated; moving the grouped note names c2, the
    // context it would move to. Others are constraint names, which PostgreSQL puts in its message.
    // For the random group id only the fixed end of the text is compared.
    const Case cases[] = {
        {"INSERT INTO canvas_split (context_id, position_x, position_y, left_app_id, right_app_id) "
         "VALUES ($1::uuid, 0, 0, $2::uuid, $3::uuid)",
         {c1, a1, a2}, "canvas_split member apps must belong to split context " + c1},
        {"INSERT INTO canvas_split (context_id, position_x, position_y, left_app_id, right_app_id) "
         "VALUES ($1::uuid, 0, 0, $2::uuid, $3::uuid)",
         {c1, a3, a1}, "canvas_split left app " + a3 + " is missing or deleted"},
        {"INSERT INTO context_runtime (id, active_solo_app_id, active_solo_side) VALUES ($1::uuid, $2::uuid, 'left')",
         {c1, a2}, "context_runtime solo app must belong to context " + c1},
        {"INSERT INTO canvas_note (context_id, position_x, position_y, group_id) VALUES ($1::uuid, 0, 0, $2::uuid)",
         {c1, g2}, "canvas group must belong to member context " + c1},
        {"INSERT INTO canvas_app (context_id, name, position_x, position_y, url, group_id) "
         "VALUES ($1::uuid, 'G', 0, 0, 'https://g.example', $2::uuid)",
         {c1, g2}, "canvas group must belong to member context " + c1},
        {"INSERT INTO canvas_note (context_id, position_x, position_y, group_id) VALUES ($1::uuid, 0, 0, gen_random_uuid())",
         {c1}, "is missing or deleted"},
        {"UPDATE canvas_note SET group_id = $2::uuid WHERE id = $1::uuid", {loose, g2},
         "canvas group must belong to member context " + c1},
        {"UPDATE canvas_note SET context_id = $2::uuid WHERE id = $1::uuid", {grouped, c2},
         "canvas group must belong to member context " + c2},
        {"UPDATE canvas_app SET url = '   ' WHERE id = $1::uuid", {a1}, "canvas_app_url_check"},
        {"INSERT INTO usage_event (id, context_id, entity_type, entity_id, event_type, occurred_at) "
         "VALUES (gen_random_uuid(), $1::uuid, 'context', $2::uuid, 'open', now())",
         {c1, c2}, "usage_event_context_entity_check"},
        {"INSERT INTO usage_event (id, context_id, entity_type, entity_id, event_type, occurred_at) "
         "VALUES (gen_random_uuid(), $1::uuid, 'canvas_app', $2::uuid, 'open', now())",
         {c1, a2}, "usage_event_canvas_app_fk"},
        {"UPDATE context SET cef_profile_id = (SELECT id FROM cef_profile LIMIT 1), user_id = gen_random_uuid() "
         "WHERE id = $1::uuid",
         {c1}, "context.cef_profile_owner_mismatch"},
    };
    for (const auto& c : cases) {
        auto r = try_q(c.sql, c.params);
        // Fatal, because error() may only be read on a failed result.
        ASSERT_FALSE(r.has_value()) << c.sql;
        EXPECT_NE(r.error().render().find(c.error), std::string::npos) << r.error().render();
    }
    // File apps need no address; the group's context never changes, not even when bypassing.
    EXPECT_TRUE(try_q("UPDATE canvas_app SET app_type = 'file', url = '' WHERE id = $1::uuid", {a1}).has_value());
    // g2 was created in context Two, so setting c1 is a real change and not a rewrite of the same
    // value.
    auto moved = with_settings({{"electric.bypass_triggers", "true"}},
                               "UPDATE canvas_group SET context_id = $1::uuid WHERE id = $2::uuid", {c1, g2});
    ASSERT_FALSE(moved.has_value());
    EXPECT_NE(moved.error().render().find("canvas group context_id is immutable"), std::string::npos);
}

TEST_F(SchemaTest, SearchKeyFunctions) {
    struct Case {
        const char* url;
        const char* host;
    };
    const Case urls[] = {
        {"https://user:pw@WWW.Example.COM:8443/path?q=1#x", "example.com"},
        {"http://[::1]:8080/admin", "[::1]"},
        {"mailto:someone@example.com", ""},
        {"localhost:3000", ""},
        {"example.org/page", "example.org"},
        {"HTTP://Sub.Www.example.net", "sub.www.example.net"},
    };
    for (const auto& c : urls) EXPECT_EQ(one("SELECT canvas_app_search_url($1) AS h", {c.url})["h"], c.host) << c.url;
    struct NameCase {
        // Json instead of a C string, so the first case can pass a NULL source.
        Json source;
        Json path;
        const char* expected;
    };
    // With a source, the last part of the path is the search name, after a backslash or a slash.
    // Without a source the path is ignored, and a path ending in a slash has no last part; both
    // fall back to the given name 'App'.
    const NameCase names[] = {
        {nullptr, "C:\\x\\y.txt", "App"},
        {"os", "C:\\Users\\me\\report.docx", "report.docx"},
        {"context", "docs/notes.md", "notes.md"},
        {"absolute", "/srv/share/", "App"},
    };
    for (const auto& c : names)
        EXPECT_EQ(one("SELECT canvas_app_search_name($1::canvas_file_source, $2, 'App') AS n", {c.source, c.path})["n"], c.expected)
            << c.path;
}

// The search address is an expression the planner inlines; it gives what the procedure it
// replaced gave, here restated as that procedure, for every address built of the parts below.
TEST_F(SchemaTest, SearchAddressAgreesWithTheProcedureItReplaced) {
    // A function in pg_temp lasts for the session and is found only when called with its schema
    // name. The order of its cuts matters: for "Example.COM:9/p@x" the path goes first, leaving
    // "Example.COM:9" and then example.com. Cutting at the "@" first would give "x".
    script(R"sql(
CREATE FUNCTION pg_temp.former_search_url(app_url TEXT) RETURNS TEXT LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    authority TEXT;
    host TEXT;
BEGIN
    IF app_url IS NULL THEN
        RETURN '';
    END IF;
    IF app_url ~* '^[a-z][a-z0-9+.-]*:' AND app_url !~* '^https?://' THEN
        RETURN '';
    END IF;
    authority := regexp_replace(app_url, '^https?://', '', 'i');
    authority := regexp_replace(authority, '[/#?].*$', '');
    authority := regexp_replace(authority, '^.*@', '');
    IF authority ~ '^\[[^\]]*\]' THEN
        host := substring(authority FROM '^\[[^\]]*\]');
    ELSE
        host := split_part(authority, ':', 1);
    END IF;
    host := regexp_replace(host, '^www\.', '', 'i');
    RETURN lower(host);
END;
$$;)sql");
    // Includes near misses of a scheme. "http:/" and "https:" count as foreign schemes and give
    // "". "1a:" starts with a digit and is no scheme, so "1a:Example.COM" gives "1a";
    // "http//Example.COM" has no colon and gives "http".
    const char* schemes[] = {"", "http://", "https://", "HtTpS://", "HTTP://", "http:/", "https:", "httpx://", "ftp://",
                             "mailto:", "a1+.-:", "1a:", "ſtp://", "//", "http//"};
    // "a@b@" checks that the user part ends at the last "@", not the first.
    const char* users[] = {"", "user@", "u:p@", "a@b@", "@", "ü@"};
    const char* hosts[] = {"Example.COM", "WWW.Site.org", "www.", "wwW.x", "[::1]", "[ab", "[a:b]c", "[x]yz", "[]", "", "ПРИМЕР.рф",
                           "host\nname", "a b", "İ.tr", "Straße.DE"};
    const char* tails[] = {"", ":8080", ":", "/path/x?q=1#f", "?q", "#f", ":9/p@x", "]/x", "/www.a"};
    std::vector<std::string> urls;
    // 15 schemes, 6 user parts, 15 hosts and 9 tails make 12150 addresses, sent below as one array
    // so that a single query compares them.
    for (const char* s : schemes)
        for (const char* u : users)
            for (const char* h : hosts)
                for (const char* t : tails) urls.push_back(std::string(s) + u + h + t);
    // IS DISTINCT FROM treats NULL against a text as a difference. With <> such a row would yield
    // NULL and drop out of the result unnoticed.
    auto differ = q("SELECT u, canvas_app_search_url(u) AS now, pg_temp.former_search_url(u) AS was FROM "
                    "unnest($1::text[]) AS u WHERE canvas_app_search_url(u) IS DISTINCT FROM pg_temp.former_search_url(u)",
                    {pg_text_array_literal(urls)});
    // The streamed values are evaluated only when the check fails, so differ[0] is not touched
    // while the result is empty.
    EXPECT_TRUE(differ.empty()) << differ.size() << " of " << urls.size() << ", first " << differ[0];
    EXPECT_EQ(one("SELECT canvas_app_search_url(NULL) AS h")["h"], "");
    // Inlined: the plan computes the expression, with no call of the function left in it.
    std::string plan;
    // EXPLAIN returns one row per line of the plan. VERBOSE is needed because it prints the output
    // expressions; without it the function's name would be absent whether or not the call was
    // inlined.
    for (const auto& row : q("EXPLAIN (VERBOSE) SELECT canvas_app_search_url(url) FROM canvas_app"))
        plan += row["QUERY PLAN"].get<std::string>() + "\n";
    EXPECT_EQ(plan.find("canvas_app_search_"), std::string::npos) << plan;
    EXPECT_NE(plan.find("translate"), std::string::npos) << plan;
}

// Cyrillic text must match regardless of case, which depends on how the database classifies and
// folds letters. The queries check the matching, and the table below pins down the index
// definitions.
TEST_F(SchemaTest, TrigramIndexesServeRussianSearch) {
    const auto c = context("Проекты");
    q("INSERT INTO canvas_note (context_id, position_x, position_y, content) VALUES ($1::uuid, 0, 0, 'Встреча с командой')", {c});
    auto found = q("SELECT content FROM canvas_note WHERE deleted = false AND content ILIKE $1", {"%ВСТРЕЧА%"});
    ASSERT_EQ(found.size(), 1u);
    // Six of the seven trigrams of the search word also occur in the title, which gives 6/7, about
    // 0.86, well over the limit of 0.5.
    EXPECT_EQ(one("SELECT count(*) AS n FROM context WHERE deleted = false AND word_similarity($1, title) >= 0.5",
                  {"проект"})["n"],
              1);
    struct IndexCase {
        const char* name;
        const char* definition;
    };
    // The texts are as PostgreSQL prints them, with its added casts and parentheses. An expression
    // index can serve a query only if the query uses the same expression, and a partial one only
    // if the query implies deleted = false, so a change to either side can leave the index unused.
    const IndexCase indexes[] = {
        {"context_title_trgm_idx", "USING gin (title gin_trgm_ops) WHERE (deleted = false)"},
        {"canvas_note_content_trgm_idx", "USING gin (content gin_trgm_ops) WHERE (deleted = false)"},
        {"canvas_app_name_trgm_idx", "USING gin (canvas_app_search_name(file_source, file_path, name) gin_trgm_ops) WHERE (deleted = false)"},
        {"canvas_app_url_trgm_idx", "USING gin (canvas_app_search_url(url) gin_trgm_ops) WHERE (deleted = false)"},
        {"canvas_app_search_text_trgm_idx", "USING gin ((((canvas_app_search_name(file_source, file_path, name) || ' '::text) || canvas_app_search_url(url))) gin_trgm_ops) WHERE (deleted = false)"},
        {"messenger_added_chat_title_trgm_idx", "USING gin (title gin_trgm_ops) WHERE (deleted = false)"},
        {"usage_event_app_latest_idx", "(context_id, canvas_app_ref_id, occurred_at DESC) WHERE ((deleted = false) AND (entity_type = 'canvas_app'::usage_entity_type))"},
        {"cef_profile_owned_name_unique_idx", "UNIQUE INDEX cef_profile_owned_name_unique_idx ON public.cef_profile USING btree (user_id, lower(name))"},
    };
    for (const auto& i : indexes) {
        auto rows = q("SELECT indexdef FROM pg_indexes WHERE indexname = $1", {i.name});
        ASSERT_EQ(rows.size(), 1u) << i.name;
        EXPECT_NE(rows[0]["indexdef"].get<std::string>().find(i.definition), std::string::npos) << rows[0]["indexdef"];
    }
    EXPECT_TRUE(q("SELECT 1 FROM pg_indexes WHERE indexname = 'messenger_chat_title_trgm_idx'").empty());
}

TEST_F(SchemaTest, UsageNotificationFiresOncePerContextAndOnlyForVisibleChanges) {
    // The app is made before listening starts, so its insert does not add to the payloads.
    const auto c = context();
    const auto a = app(c);
    std::vector<std::string> payloads;
    MUST(db_->listen("canvas_app_usage_stats_invalidated", [&](const std::string& p) { payloads.push_back(p); }));
    struct Case {
        const char* sql;
        std::size_t notifications;
    };
    // A rename concerns no usage figure and notifies nobody, while a switch of visibility in
    // either direction does. The last statement joins with generate_series(1, 3) and inserts three
    // events at once, yet one notification is expected for their shared context.
    const Case cases[] = {
        {"UPDATE canvas_app SET name = 'Renamed' WHERE id = $1::uuid", 0},
        {"UPDATE canvas_app SET visible_on_canvas = false WHERE id = $1::uuid", 1},
        {"UPDATE canvas_app SET visible_on_canvas = true WHERE id = $1::uuid", 1},
        {"INSERT INTO usage_event (id, context_id, entity_type, entity_id, event_type, occurred_at) "
         "SELECT gen_random_uuid(), context_id, 'canvas_app', id, 'open', now() FROM canvas_app, generate_series(1, 3) "
         "WHERE id = $1::uuid",
         1},
    };
    for (const auto& c2 : cases) {
        // Emptied before each statement, so the count covers this case alone. The pending
        // notifications must be delivered before counting.
        payloads.clear();
        q(c2.sql, {a});
        db_->deliver_notifications();
        EXPECT_EQ(payloads.size(), c2.notifications) << c2.sql;
        // Here c is the context's id and c2 the current case; the payload is the bare context id.
        for (const auto& p : payloads) EXPECT_EQ(p, c);
    }
}

TEST_F(SchemaTest, RecordTablesEnforceTheirRules) {
    const auto c = context();
    // The link is deliberately made in another context, so that a navigation row of c pointing to
    // it breaks the ownership rule.
    const auto link_other = one("INSERT INTO file_browser_link (id, context_id, target_root_kind, target_path, display_name) "
                                "VALUES (gen_random_uuid(), $1::uuid, 'home', 'Docs', 'Docs') RETURNING id::text AS id",
                                {context("Other")})["id"];
    struct Case {
        const char* sql;
        std::vector<Json> params;
        const char* error;
    };
    // Unique indexes treat NULLs as distinct by default, so profiles without a user need a rule of
    // their own, here ignoring case. Names with a leading no-break space or 31 characters are
    // refused. The embedding case builds 1535 zeros, one short of the required 1536. A failing
    // insert of two rows stores neither, so no 'work' is left to clash with the insert after the
    // loop.
    const Case cases[] = {
        {"INSERT INTO cef_profile (name, user_id) VALUES ('work', NULL), ('Work', NULL)", {}, "cef_profile_anonymous_name_unique_idx"},
        {"INSERT INTO cef_profile (name) VALUES (U&'\\00A0Work')", {}, "cef_profile_name_check"},
        {"INSERT INTO cef_profile (name) VALUES (repeat('x', 31))", {}, "cef_profile_name_check"},
        {"INSERT INTO user_tutorial_state (id, state_key, enabled, completed_revision) VALUES (gen_random_uuid(), 'settings', true, 1)",
         {}, "user_tutorial_state_value_check"},
        {"INSERT INTO user_tutorial_state (id, state_key, completed_revision) VALUES (gen_random_uuid(), 'step:intro', 0)", {},
         "user_tutorial_state_value_check"},
        {"INSERT INTO statistics_consent (id, granted) VALUES (gen_random_uuid(), true), (gen_random_uuid(), false)", {},
         "statistics_consent_anonymous_unique"},
        {"INSERT INTO file_browser_sort_preference (folder_key, context_id, sort_column, sort_direction) "
         "VALUES ('context:' || $1, NULL, 'name', 'asc')",
         {c}, "file_browser_sort_preference_scope_check"},
        {"INSERT INTO file_browser_navigation (id, os_root_kind, os_path, context_root_kind, context_path, context_link_id) "
         "VALUES ($1::uuid, 'home', '', 'link', '', $2::uuid)",
         {c, link_other}, "file_browser_navigation link does not belong to context"},
        {"INSERT INTO agent_resource_embedding (context_id, resource_key, resource_type, embed_vector, content_hash) "
         "VALUES ($1::uuid, 'k', 'canvas_note', (SELECT ('[' || string_agg('0', ',') || ']') FROM generate_series(1, 1535))::vector, 'h')",
         {c}, "expected 1536 dimensions, not 1535"},
    };
    for (const auto& k : cases) {
        auto r = try_q(k.sql, k.params);
        ASSERT_FALSE(r.has_value()) << k.sql;
        EXPECT_NE(r.error().render().find(k.error), std::string::npos) << r.error().render();
    }
    // A soft-deleted profile's name can be used again; a right-sized vector is stored.
    q("INSERT INTO cef_profile (name) VALUES ('Work')");
    MUST(with_settings({{"electric.bypass_triggers", "true"}}, "UPDATE cef_profile SET deleted = true WHERE name = 'Work'"));
    EXPECT_TRUE(try_q("INSERT INTO cef_profile (name) VALUES ('work')").has_value());
    // The JSON text of a number array, [0.5,0.5,...], is also the form in which pgvector reads a
    // vector. With 1536 elements it meets the size that the case above misses by one.
    EXPECT_TRUE(try_q("INSERT INTO agent_resource_embedding (context_id, resource_key, resource_type, embed_vector, content_hash) "
                      "VALUES ($1::uuid, 'k', 'canvas_note', $2::vector, 'h')",
                      {c, Json(std::vector<double>(1536, 0.5))})
                    .has_value());
}

// The avatar row names the chat by id. It must survive as long as the chat itself or an addition
// of it in some context exists, and go with the last of them, whatever the order of removal.
TEST_F(SchemaTest, AvatarLivesWhileAnythingRefersToTheChat) {
    const auto c1 = context("One");
    const auto c2 = context("Two");
    const auto chat = one("INSERT INTO messenger_chat (id, messenger, auth_id, chat_id, data) "
                          "VALUES (gen_random_uuid(), 'Telegram', 'acc', '42', '{\"title\":\"Team\"}') RETURNING id::text AS id")["id"];
    q("INSERT INTO image_cache (id, kind, ref, url) VALUES (gen_random_uuid(), 'messenger-avatar', $1, 'a.png')", {chat});
    for (const auto& c : {c1, c2})
        q("INSERT INTO messenger_added_chat (id, context_id, chat_ref, messenger, auth_id, chat_id, title) "
          "VALUES (gen_random_uuid(), $1::uuid, $2::uuid, 'Telegram', 'acc', '42', 'Team')",
          {c, chat});
    // The title is kept in each addition as well, so renaming the chat has to reach the rows of
    // both contexts.
    q("UPDATE messenger_chat SET data = '{\"title\":\"Renamed\"}' WHERE id = $1::uuid", {chat});
    EXPECT_EQ(one("SELECT count(*) AS n FROM messenger_added_chat WHERE title = 'Renamed'")["n"], 2);
    auto avatars = [&] { return one("SELECT count(*) AS n FROM image_cache")["n"].get<int>(); };
    // Two holders remain after this, the chat and the addition in context Two.
    q("DELETE FROM messenger_added_chat WHERE context_id = $1::uuid", {c1});
    EXPECT_EQ(avatars(), 1);
    q("DELETE FROM messenger_chat WHERE id = $1::uuid", {chat});
    EXPECT_EQ(avatars(), 1); // the addition in the second context still refers to it
    // The last holder goes, and the count falls from 1 to 0.
    q("DELETE FROM messenger_added_chat WHERE context_id = $1::uuid", {c2});
    EXPECT_EQ(avatars(), 0);
}

} // namespace
} // namespace merivane::db
