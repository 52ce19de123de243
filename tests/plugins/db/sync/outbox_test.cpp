/*
 * Tests the way of a local change into the outbox: changed rows are collected as mutations, stored
 * as a batch with their digests and handed out as a request, and the stored statuses then decide
 * whether the batch waits, goes again or is cleaned up. collect() enters at the first step and
 * prepare() runs the whole of it, clean-up and recovery included. A batch in flight holds back the
 * next, so tests that prepare again first set its status or times by SQL. Rows are marked as
 * changed by triggers, which some tests switch off for a while to lay down rows as the server
 * would leave them. The OutboxPiecesTest cases call the building blocks without a database.
 */
#include "sync_fixture.hpp"

#include <functional>
#include <set>

#include "plugins/db/sync/outbox/outbox_batches.hpp"
#include "plugins/db/sync/outbox/outbox_collect.hpp"
#include "plugins/db/sync/outbox/write_transport.hpp"

namespace merivane::db::test {
namespace {

constexpr const char* kOutboxNoteA = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kOutboxNoteB = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr const char* kOutboxGroup = "bbbbbbbb-0000-4000-8000-000000000001";
constexpr const char* kOutboxAppL = "cccccccc-0000-4000-8000-000000000001";
constexpr const char* kOutboxAppR = "cccccccc-0000-4000-8000-000000000002";
constexpr const char* kOutboxSplit = "dddddddd-0000-4000-8000-000000000001";
// Parents that are created locally and not yet sent, unlike the profile and context that
// seed_context() lays down.
constexpr const char* kLocalProfile = "eeeeeeee-0000-4000-8000-000000000001";
constexpr const char* kLocalContext = "eeeeeeee-0000-4000-8000-000000000002";

// The database helpers go through db_state_call and so run on the worker session. collect() and
// prepared() record a failure and return something empty, so a test goes on after it and may
// report follow-up failures.
class OutboxTest : public SyncDbTest {
protected:
    // Collecting stores no batch and leaves the rows unsent, so a second call finds the same rows
    // again.
    std::vector<Json> collect(std::int64_t limit = 100) {
        auto out = db_state_call<std::vector<Json>>(*state_, DbWorkerRequestKind::sync_write_preparation,
                                                    [limit](DbWorkerSession& s) {
                                                        return collect_outbox_mutations(s.executor(), kUser, limit);
                                                    });
        EXPECT_TRUE(out) << (out ? "" : out.error().render());
        return out ? *out : std::vector<Json>{};
    }
    // There are three outcomes to tell apart: an error, success without a batch (nothing to send,
    // or another batch is in the way), and a batch.
    Result<std::optional<PreparedOutboxBatch>> prepare(std::uint64_t limit = 100) {
        return db_state_call<std::optional<PreparedOutboxBatch>>(
            *state_, DbWorkerRequestKind::sync_write_preparation,
            [limit](DbWorkerSession& s) { return db_worker_sync_write_preparation(s, kUser, limit); });
    }
    PreparedOutboxBatch prepared() {
        auto batch = prepare();
        // The first test asks whether the call succeeded, the second whether it gave a batch; the
        // message says which of the two was missing.
        EXPECT_TRUE(batch && *batch) << (batch ? "no batch" : batch.error().render());
        return batch && *batch ? **batch : PreparedOutboxBatch{};
    }
    Result<> on_connection(std::function<Result<>(PgConnection&)> fn) {
        return db_state_call<void>(*state_, DbWorkerRequestKind::sync_retryable_write_update,
                                   [fn = std::move(fn)](DbWorkerSession& s) { return fn(s.connection()); });
    }
    // A note written locally (the triggers mark it new).
    void local_note(const std::string& id, const std::string& content, const std::string& group = "") {
        // A note without a group binds a null, since an empty text would not cast to uuid.
        sql("INSERT INTO canvas_note (id, context_id, group_id, position_x, position_y, content) VALUES ($1::uuid, "
            "$2::uuid, $3::uuid, 1, 2, $4)",
            {id, kContext, group.empty() ? Json(nullptr) : Json(group), content});
    }
    // A note the server already has.
    void synced_note(const std::string& id, const std::string& content) {
        // The row comes in as an answer of the shape, so a later edit of it is collected as an
        // update and not as an insert.
        applied("canvas_note", response({upsert(note_row(id, content))}));
    }
    // A script run as the owner role on the worker's database (the writer role adds no triggers).
    void as_owner(const std::string& script) {
        MUST(db_state_call<bool>(*state_, DbWorkerRequestKind::readonly_query, [&](DbWorkerSession& s) -> Result<bool> {
            // A connection of its own that lasts for this call, so the worker's session keeps its
            // role.
            auto owner = TRY(s.host()->connect(s.host()->workspace_database()));
            TRY(owner->exec_script(script));
            return true;
        }));
    }
    // Gives "canvas_note:delete" and the like, so a test can compare kinds and order in one go.
    static std::vector<std::string> ops(const std::vector<Json>& mutations) {
        std::vector<std::string> out;
        for (const auto& m : mutations) out.push_back(m["table"].get<std::string>() + ":" + m["op"].get<std::string>());
        return out;
    }
    // Comparing whole key sets finds a surplus member as well as a missing one.
    static std::set<std::string> keys_of(const Json& object) {
        std::set<std::string> out;
        for (auto it = object.begin(); it != object.end(); ++it) out.insert(it.key());
        return out;
    }
};

// Three notes cover the three operations: A is edited, B deleted and a third created. The delete
// ran after the edit and is still collected first; the edit precedes the insert because it was
// made earlier.
TEST_F(OutboxTest, MutationsCarryExactlyTheirOpsMembersDeletesFirst) {
    seed_context();
    synced_note(kOutboxNoteA, "old");
    synced_note(kOutboxNoteB, "doomed");
    sql("UPDATE canvas_note SET content = 'edited' WHERE id = $1::uuid", {kOutboxNoteA});
    sql("DELETE FROM canvas_note WHERE id = $1::uuid", {kOutboxNoteB});
    local_note("aaaaaaaa-0000-4000-8000-000000000003", "fresh");

    const auto mutations = collect();
    // Deletes first; then the rest in order of their change.
    ASSERT_EQ(ops(mutations), (std::vector<std::string>{"canvas_note:delete", "canvas_note:update", "canvas_note:insert"}));
    const auto& del = mutations[0];
    // A delete names its row and nothing else: neither values nor modified columns.
    EXPECT_EQ(keys_of(del), (std::set<std::string>{"client_mutation_id", "op", "pk", "table"}));
    EXPECT_EQ(del["pk"], Json({{"id", kOutboxNoteB}}));
    const auto& ins = mutations[2];
    EXPECT_EQ(keys_of(ins), (std::set<std::string>{"client_mutation_id", "op", "pk", "table", "values"}));
    // An insert sends this full set of columns, group_id included although it is null here. It has
    // no modified_columns, and updated_at is not sent.
    EXPECT_EQ(keys_of(ins["values"]), (std::set<std::string>{"id", "context_id", "group_id", "position_x", "position_y",
                                                              "scale", "color", "content", "created_at"}));
    EXPECT_EQ(ins["values"]["content"], "fresh");
    EXPECT_EQ(ins["values"]["context_id"], kContext);
    const auto& upd = mutations[1];
    EXPECT_EQ(keys_of(upd), (std::set<std::string>{"client_mutation_id", "modified_columns", "op", "pk", "table", "values"}));
    EXPECT_EQ(upd["modified_columns"], Json::array({"content"}));
    // An update sends the values of its modified columns only, here the one that was edited.
    EXPECT_EQ(upd["values"], Json({{"content", "edited"}}));
    std::set<std::string> ids;
    for (const auto& m : mutations) ids.insert(m["client_mutation_id"].get<std::string>());
    EXPECT_EQ(ids.size(), 3u);
    // Collected again, the same rows get new client mutation ids.
    EXPECT_NE(collect()[0]["client_mutation_id"], del["client_mutation_id"]);
}

// A row leaves only from a context of the user; a change other than a delete only from a live one.
TEST_F(OutboxTest, RowsLeaveOnlyFromTheUsersContextsAndChangesOnlyFromLiveOnes) {
    constexpr const char* kTheirProfile = "eeeeeeee-0000-4000-8000-000000000011";
    constexpr const char* kTheirContext = "eeeeeeee-0000-4000-8000-000000000012";
    constexpr const char* kGoneContext = "eeeeeeee-0000-4000-8000-000000000013";
    seed_context();
    // Rows the server already has: another user's profile and context, and a context of the user
    // deleted here since.
    sql("SELECT set_config('electric.bypass_triggers', 'true', false)");
    sql("INSERT INTO cef_profile (id, user_id, name, is_default) VALUES ($1::uuid, $2::uuid, 'Theirs', false)",
        {kTheirProfile, kOtherUser});
    sql("INSERT INTO context (id, user_id, cef_profile_id, title, color) VALUES ($1::uuid, $2::uuid, $3::uuid, 'T', "
        "'#112233'), ($4::uuid, $5::uuid, $6::uuid, 'G', '#112233')",
        {kTheirContext, kOtherUser, kTheirProfile, kGoneContext, kUser, kProfile});
    // Each of the two contexts gets a note the server has, numbered 11 and 12, on which the loop
    // further down tries an edit before the note is deleted.
    for (const auto& [note, context] : {std::pair{"aaaaaaaa-0000-4000-8000-000000000011", kTheirContext},
                                        std::pair{"aaaaaaaa-0000-4000-8000-000000000012", kGoneContext}})
        sql("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES ($1::uuid, $2::uuid, 0, 0, "
            "'server')",
            {note, context});
    // The last argument makes the setting hold for the session and not just for one transaction,
    // so it stays on over the inserts above until it is switched off here. Left on, the changes
    // below would not be marked as local ones.
    sql("SELECT set_config('electric.bypass_triggers', 'false', false)");
    const std::string mine_new = "aaaaaaaa-0000-4000-8000-000000000001";
    local_note(mine_new, "mine");
    for (const auto* context : {kTheirContext, kGoneContext}) {
        sql("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES (gen_random_uuid(), "
            "$1::uuid, 0, 0, 'fresh')",
            {context});
        sql("UPDATE canvas_note SET content = 'edited' WHERE context_id = $1::uuid AND content = 'server'", {context});
    }
    sql("DELETE FROM canvas_note WHERE id = 'aaaaaaaa-0000-4000-8000-000000000011'::uuid");
    sql("DELETE FROM canvas_note WHERE id = 'aaaaaaaa-0000-4000-8000-000000000012'::uuid");
    // The context is marked deleted last, after the edits in it, and with the triggers on. That
    // makes the context a change of its own, which is why the loop below picks out the notes.
    sql("UPDATE context SET deleted = true WHERE id = $1::uuid", {kGoneContext});

    std::vector<std::string> sent;
    for (const auto& m : collect())
        if (m["table"] == "canvas_note") sent.push_back(m["op"].get<std::string>() + ":" + m["pk"]["id"].get<std::string>());
    // Note 12 was in a context of the user, so its delete goes out although the context is
    // deleted. Note 11 was in another user's context and stays back, and so do the fresh notes in
    // both contexts.
    EXPECT_EQ(sent, (std::vector<std::string>{"delete:aaaaaaaa-0000-4000-8000-000000000012", "insert:" + mine_new}));
}

TEST_F(OutboxTest, AMutationsUpdatedAtIsTouchedWhenItChanges) {
    seed_context();
    outbox("m-touch", "canvas_note", "update", kOutboxNoteA, "accepted_waiting_echo", 0, "b-touch");
    // True means that the backdated time has survived, false that the row was touched and its time
    // set to about now.
    const auto age = [&] {
        return one("SELECT (now() - updated_at > interval '1 hour') AS old FROM sync_outbox_mutation WHERE "
                   "client_mutation_id = 'm-touch'")["old"];
    };
    // A statement that changes updated_at alone keeps the time it sets. Backdating a mutation in
    // these tests therefore needs a statement of its own, apart from any change of status.
    sql("UPDATE sync_outbox_mutation SET updated_at = now() - interval '2 hours' WHERE client_mutation_id = 'm-touch'");
    EXPECT_EQ(age(), true) << "set by the statement";
    sql("UPDATE sync_outbox_mutation SET updated_at = now() - interval '3 hours', last_error = 'x' WHERE "
        "client_mutation_id = 'm-touch'");
    EXPECT_EQ(age(), false) << "set by the statement along with a change: touched";
    sql("UPDATE sync_outbox_mutation SET updated_at = now() - interval '2 hours' WHERE client_mutation_id = 'm-touch'");
    sql("UPDATE sync_outbox_mutation SET last_error = 'y' WHERE client_mutation_id = 'm-touch'");
    EXPECT_EQ(age(), false) << "left alone by the statement: touched";
    // last_error is already 'y' when the next statement sets it to 'y' again, so the row does not
    // change and the backdated time stays.
    sql("UPDATE sync_outbox_mutation SET updated_at = now() - interval '2 hours' WHERE client_mutation_id = 'm-touch'");
    sql("UPDATE sync_outbox_mutation SET last_error = 'y' WHERE client_mutation_id = 'm-touch'");
    EXPECT_EQ(age(), true) << "no change: not touched";
}

TEST_F(OutboxTest, LocalParentsTravelWithTheirChildrenInDependencyOrder) {
    sql("INSERT INTO cef_profile (id, user_id, name, is_default) VALUES ($1::uuid, $2::uuid, 'Local', false)",
        {kLocalProfile, kUser});
    sql("INSERT INTO context (id, user_id, cef_profile_id, title, color) VALUES ($1::uuid, $2::uuid, $3::uuid, 'Mine', "
        "'#112233')",
        {kLocalContext, kUser, kLocalProfile});
    sql("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES ($1::uuid, $2::uuid, 0, 0, 'x')",
        {kOutboxNoteA, kLocalContext});
    // Nothing here has been sent, and still all three go together: an unsent profile or context
    // does not hold its children back as long as it is collected along with them.
    EXPECT_EQ(ops(collect()), (std::vector<std::string>{"cef_profile:insert", "context:insert", "canvas_note:insert"}));
    // Whose profile is gone, a context waits, and so do its notes.
    sql("UPDATE cef_profile SET deleted = true WHERE id = $1::uuid", {kLocalProfile});
    // The profile was new and is now deleted too, which gives a delete and not silence. The
    // context and the note stay unsent.
    EXPECT_EQ(ops(collect()), std::vector<std::string>{"cef_profile:delete"});
}

// Groups and the apps of a split are only referred to once the server has them.
TEST_F(OutboxTest, GroupsAndSplitAppsGateTheirChildrenUntilAccepted) {
    seed_context();
    // Unlike the unsent profile and context of the test before, an unsent group does not take its
    // notes along: a note in it waits until the group is marked as sent.
    sql("INSERT INTO canvas_group (id, context_id, color) VALUES ($1::uuid, $2::uuid, '#112233')", {kOutboxGroup, kContext});
    local_note(kOutboxNoteA, "in group", kOutboxGroup);
    local_note(kOutboxNoteB, "loose");
    for (const auto* app : {kOutboxAppL, kOutboxAppR})
        sql("INSERT INTO canvas_app (id, context_id, name, position_x, position_y, url) VALUES ($1::uuid, $2::uuid, 'a', "
            "0, 0, 'https://example.test')",
            {app, kContext});
    sql("INSERT INTO canvas_split (id, context_id, position_x, position_y, left_app_id, right_app_id) VALUES ($1::uuid, "
        "$2::uuid, 0, 0, $3::uuid, $4::uuid)",
        {kOutboxSplit, kContext, kOutboxAppL, kOutboxAppR});

    // Holds "table:id" pairs. The group and the loose note are among them, while the note in the
    // group and the split are held back.
    std::set<std::string> first;
    for (const auto& m : collect()) first.insert(m["table"].get<std::string>() + ":" + m["pk"]["id"].get<std::string>());
    EXPECT_TRUE(first.contains(std::string("canvas_group:") + kOutboxGroup));
    EXPECT_TRUE(first.contains(std::string("canvas_note:") + kOutboxNoteB));
    EXPECT_FALSE(first.contains(std::string("canvas_note:") + kOutboxNoteA));
    EXPECT_FALSE(first.contains(std::string("canvas_split:") + kOutboxSplit));

    // Setting sent_to_server by hand stands in for the server's acceptance. Only the left app is
    // marked at first, to show that a split needs both of its apps.
    sql("UPDATE canvas_group SET sent_to_server = true WHERE id = $1::uuid", {kOutboxGroup});
    sql("UPDATE canvas_app SET sent_to_server = true WHERE id = $1::uuid", {kOutboxAppL});
    std::set<std::string> second;
    for (const auto& m : collect()) second.insert(m["pk"]["id"].get<std::string>());
    EXPECT_TRUE(second.contains(kOutboxNoteA));
    EXPECT_FALSE(second.contains(kOutboxSplit)) << "the right app is not accepted yet";
    sql("UPDATE canvas_app SET sent_to_server = true WHERE id = $1::uuid", {kOutboxAppR});
    std::set<std::string> third;
    for (const auto& m : collect()) third.insert(m["pk"]["id"].get<std::string>());
    EXPECT_TRUE(third.contains(kOutboxSplit));
}

struct LimitCase {
    std::int64_t limit;
    int rows;
    std::size_t expected;
};
// Shown by GoogleTest in place of the struct's raw bytes.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << "limit " << c.limit << " of " << c.rows; }

class OutboxLimitTest : public OutboxTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(OutboxLimitTest, CollectsAtMostTheLimitAndNeverMoreThanAThousand) {
    seed_context();
    // One statement writes all the rows, which keeps the case with 1005 of them quick.
    sql("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) SELECT gen_random_uuid(), $1::uuid, "
        "n, 0, 'n' || n FROM generate_series(1, $2::int) AS n",
        {kContext, std::to_string(GetParam().rows)});
    EXPECT_EQ(collect(GetParam().limit).size(), GetParam().expected);
}

// Limits of 0 and below collect nothing. With 1005 rows and a limit of 5000 the result is 1000, so
// it is the cap that ends the collection there and not a lack of rows.
INSTANTIATE_TEST_SUITE_P(Limits, OutboxLimitTest,
                         ::testing::Values(LimitCase{0, 3, 0}, LimitCase{-5, 3, 0}, LimitCase{1, 3, 1},
                                           LimitCase{100, 3, 3}, LimitCase{5000, 1005, 1000}));

TEST_F(OutboxTest, KeysetPagesOverEqualTimesSkipRowsWithoutChangesAndLoseNone) {
    seed_context();
    // 150 rows whose only change is a column an update never sends, and 60 real edits, all with
    // one updated_at: the scan must page by (updated_at, id) to find every edit once.
    sql("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) SELECT gen_random_uuid(), $1::uuid, "
        "n, 0, 'n' FROM generate_series(1, 210) AS n",
        {kContext});
    sql("SELECT set_config('electric.bypass_triggers', 'true', false)");
    // Makes every row an update with no column worth sending, all at one time. The triggers are
    // off, as they would otherwise record changes and times of their own.
    sql("UPDATE canvas_note SET new = false, sent_to_server = false, modified_columns = '{created_at}', updated_at = "
        "'2026-03-01T00:00:00Z'");
    // Ordering by a hash of the id scatters the 60 edits among the 150 rows without a sendable
    // change, so they do not stand together at either end of the scan.
    sql("UPDATE canvas_note SET modified_columns = '{content}' WHERE id IN (SELECT id FROM canvas_note ORDER BY "
        "md5(id::text) LIMIT 60)");
    sql("SELECT set_config('electric.bypass_triggers', 'false', false)");
    const auto mutations = collect(100);
    std::set<std::string> ids;
    for (const auto& m : mutations) {
        EXPECT_EQ(m["op"], "update");
        ids.insert(m["pk"]["id"].get<std::string>());
    }
    // The two sizes belong together: 60 mutations means that none was lost, and 60 distinct ids
    // that none came twice. Rows that yield nothing must not use up the limit of 100 or end the
    // scan.
    EXPECT_EQ(mutations.size(), 60u);
    EXPECT_EQ(ids.size(), 60u);
}

TEST_F(OutboxTest, PayloadLimitEndsTheCollectionButAlwaysAdmitsTheFirst) {
    seed_context();
    // The index is the last digit of the id, so it has to be between 0 and 9 for the id to stay a
    // valid UUID. The length of the url sets the size of the mutation.
    auto local_app = [&](int i, std::size_t url_bytes) {
        sql("INSERT INTO canvas_app (id, context_id, name, position_x, position_y, url) VALUES ($1::uuid, $2::uuid, 'a', "
            "$3::int, 0, $4)",
            {"cccccccc-0000-4000-8000-00000000001" + std::to_string(i), kContext, std::to_string(i),
             "https://example.test/" + std::string(url_bytes, 'x')});
    };
    // Four mutations of a little over 1 MiB would pass 4 MiB with the envelope: three go.
    for (int i = 0; i < 5; ++i) local_app(i, 1024 * 1024);
    EXPECT_EQ(collect().size(), 3u);
    // The apps are removed with the triggers off, so that no deletes are left behind to be
    // collected along with the next app.
    sql("SELECT set_config('electric.bypass_triggers', 'true', false)");
    sql("DELETE FROM canvas_app");
    sql("SELECT set_config('electric.bypass_triggers', 'false', false)");
    local_app(9, 5 * 1024 * 1024);
    // One mutation of 5 MiB is over the limit by itself and is admitted all the same; otherwise it
    // would stay first in line and hold up everything behind it.
    EXPECT_EQ(collect().size(), 1u);
}

TEST_F(OutboxTest, RefusedChangesAreNotSentAgainUntilTheRowChanges) {
    seed_context();
    local_note(kOutboxNoteA, "refused");
    auto batch = prepared();
    const auto mutation_id = batch.request["mutations"][0]["client_mutation_id"].get<std::string>();
    // With this status the batch is no longer in flight, so when prepare() gives nothing below,
    // the reason is the refused change and not a batch in the way.
    sql("UPDATE sync_outbox_batch SET status = 'acked_with_rejections' WHERE client_batch_id = $1", {batch.client_batch_id});
    sql("UPDATE sync_outbox_mutation SET status = 'rejected' WHERE client_mutation_id = $1", {mutation_id});
    EXPECT_TRUE(collect().empty());
    EXPECT_FALSE(MUST(prepare()).has_value());
    sql("UPDATE canvas_note SET content = 'edited' WHERE id = $1::uuid", {kOutboxNoteA});
    const auto again = collect();
    ASSERT_EQ(again.size(), 1u);
    // Still an insert after the edit, because the server has not taken the row, and it carries the
    // new content.
    EXPECT_EQ(again[0]["op"], "insert");
    EXPECT_EQ(again[0]["values"]["content"], "edited");
}

// The canonical text is the serializer's compact text of the same value with its object keys in
// byte order (nlohmann's default object type keeps them sorted).
TEST(OutboxPiecesTest, CanonicalTextSortsKeysAtEveryDepthAndEscapesThemAsTheSerializer) {
    const std::vector<Json> values{
        Json::parse(R"({"b":1,"a":{"d":[{"z":true,"y":null}],"c":"x"}})"),
        Json::parse(R"({"quo\"te":1,"back\\slash":2,"tab\there":3,"line\nbreak":4})"),
        Json::parse(R"({"\u0001ctl":1,"\u007fdel":2,"é":"ü","日本":"語","Z":0,"a":-0.5})"),
        Json::parse(R"({"values":{"content":"say \"hi\"\\\n","position_x":1.5,"scale":1e300},"pk":{"id":"x"}})"),
        Json::parse(R"([{"b":[],"a":{}},"s",12,-3,2.25,false])"),
        Json::object(),
    };
    for (const auto& value : values) {
        // The reference is made by parsing the text into the default nlohmann type, which sorts
        // its keys, and writing it out again. It does not pass through the code under test.
        const std::string reference = nlohmann::json::parse(value.dump()).dump();
        EXPECT_EQ(json_canonical_text(value), reference) << value.dump();
        // The digest is that of the canonical text, so two objects that differ only in the order
        // of their keys have the same one.
        EXPECT_EQ(sync_text_digest(json_canonical_text(value)), sync_digest(value));
    }
    // Invalid UTF-8 in a value is replaced, as the serializer's replacing mode writes it.
    const Json broken{{"k", std::string("ok \xff\xfe end")}, {"n", std::string("\xc3")}};
    EXPECT_EQ(json_canonical_text(broken), broken.dump(-1, ' ', false, Json::error_handler_t::replace));
    // Each byte that cannot be part of a character becomes one U+FFFD, written ef bf bd: two of
    // them for ff fe, and one for the c3 that lacks its second byte.
    EXPECT_EQ(json_canonical_text(broken), "{\"k\":\"ok \xef\xbf\xbd\xef\xbf\xbd end\",\"n\":\"\xef\xbf\xbd\"}");
    // The digest of a pk against one computed elsewhere (sha256sum of the text).
    EXPECT_EQ(sync_row_pk_hash("a"), "sha256:8489a5deb454a360345c7868bca8672de92b446caf3d3b014af6a56e3d549d30");
}

// A row's pk hash is written without building {"id": id}: it is that object's digest for any id,
// those the serializer escapes or repairs included.
TEST(OutboxPiecesTest, ThePkHashOfAnyIdIsTheDigestOfItsPkObject) {
    // Quotes, backslashes and control characters have to be escaped and broken bytes replaced just
    // as the serializer does it. The last id looks like Json itself and must still be hashed as a
    // plain string.
    const std::vector<std::string> ids{"abababab-0000-4000-8000-000000000001", "", "quo\"te", "back\\slash", "tab\tline\n",
                                       std::string("\x01\x7f", 2), "é日本", std::string("bad \xff\xc3"), "{\"id\":1}"};
    for (const auto& id : ids) EXPECT_EQ(sync_row_pk_hash(id), sync_digest(Json{{"id", id}})) << Json(id).dump();
    // The comparison above would also hold if both sides ignored the id, so two ids are checked to
    // differ.
    EXPECT_NE(sync_row_pk_hash("a"), sync_row_pk_hash("b"));
}

TEST(OutboxPiecesTest, TextListsUuidListsAndRowObjects) {
    const Json empty_text = "{}";
    // Text in braces is split at its commas, and "{}" yields one empty item and not an empty list.
    // In a Json array, items that are not strings are left out; any other value, or a null
    // pointer, gives an empty list.
    EXPECT_EQ(text_list_from_json(&empty_text), std::vector<std::string>{""});
    const Json pair_text = "{a,b}";
    EXPECT_EQ(text_list_from_json(&pair_text), (std::vector<std::string>{"a", "b"}));
    const Json mixed = Json::array({"a", 1, "b"});
    EXPECT_EQ(text_list_from_json(&mixed), (std::vector<std::string>{"a", "b"}));
    const Json number = 3;
    EXPECT_TRUE(text_list_from_json(&number).empty());
    EXPECT_TRUE(text_list_from_json(nullptr).empty());

    // SQL does not allow an empty IN (), so an empty list becomes a condition that no row meets.
    // Otherwise the ids keep their order and are written in lower case.
    EXPECT_EQ(MUST(sql_uuid_in_list("context.id", {})), "FALSE");
    EXPECT_EQ(MUST(sql_uuid_in_list("context.id", {"BBBBBBBB-0000-4000-8000-000000000001", "aaaaaaaa-0000-4000-8000-000000000001"})),
              "context.id IN ('bbbbbbbb-0000-4000-8000-000000000001'::uuid, 'aaaaaaaa-0000-4000-8000-000000000001'::uuid)");
    // The ids are written into the statement as literals and not bound as parameters, so each has
    // to parse as a UUID; other text gives an error and no SQL.
    auto bad = sql_uuid_in_list("context.id", {"x'); DROP TABLE context; --"});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().render().starts_with("invalid sync dependency UUID x'); DROP TABLE context; --"));

    EXPECT_EQ(MUST(dirty_row_json(Json{{"row_json", "{\"id\":\"1\"}"}})), Json({{"id", "1"}}));
    // A missing row_json, one of the wrong type and one that does not parse have an error each.
    // For the last only the beginning is compared, as the parser's own words follow it.
    EXPECT_EQ(dirty_row_json(Json::object()).error().render(), "dirty row is missing row_json");
    EXPECT_EQ(dirty_row_json(Json{{"row_json", 3}}).error().render(), "invalid row_json value");
    EXPECT_TRUE(dirty_row_json(Json{{"row_json", "{"}}).error().render().starts_with("failed to parse row_json"));

    EXPECT_EQ(parse_outbox_mutation(Json::array()).error().render(), "sync mutation must be an object");
    EXPECT_EQ(parse_outbox_mutation(Json{{"table", "t"}, {"op", "insert"}}).error().render(), "sync mutation is missing pk");
    // A delete has no values and therefore no values hash, while its pk hash is the one computed
    // from the bare id.
    const auto key = MUST(parse_outbox_mutation(Json{{"table", "t"}, {"op", "delete"}, {"pk", {{"id", "1"}}}}));
    EXPECT_EQ(key.pk_hash, sync_row_pk_hash("1"));
    EXPECT_FALSE(key.values_hash);

    const auto* note = sync_table_definition("canvas_note");
    // An update that changed only columns an update never sends yields nothing.
    EXPECT_FALSE(MUST(build_outbox_mutation(*note, Json{{"id", "1"}, {"new", false}, {"deleted", false},
                                                        {"modified_columns", "{created_at}"}})));
    // New and deleted: a delete.
    const auto both = MUST(build_outbox_mutation(*note, Json{{"id", "1"}, {"new", true}, {"deleted", true}}));
    // Deleted wins over new, so a row created and deleted before any sync still goes out as a
    // delete.
    EXPECT_EQ((*both)["op"], "delete");
    // `deleted` arrives as the text "f" and counts as false. Of the four modified columns the
    // repeated content is merged, created_at is dropped as one an update does not send, and the
    // other two come out sorted.
    const auto update = MUST(build_outbox_mutation(
        *note, Json{{"id", "1"}, {"new", false}, {"deleted", "f"}, {"content", "c"}, {"color", "#000000"},
                    {"modified_columns", Json::array({"content", "color", "content", "created_at"})}}));
    EXPECT_EQ((*update)["modified_columns"], Json::array({"color", "content"}));
    EXPECT_EQ(build_outbox_mutation(*note, Json{{"id", 4}}).error().render(), "missing or invalid string field id");
}

// ---------------------------------------------------------------------------------------------
// Batches and their transitions

TEST_F(OutboxTest, PreparationStoresMarksSendingAndHoldsOneBatchInFlight) {
    // Follows one batch from the note to its stored rows. Batch and mutation are already 'sending'
    // when prepare() returns, before anything has been posted.
    seed_context();
    local_note(kOutboxNoteA, "a");
    auto batch = prepared();
    // The id is part of the request body as well as a column of the stored batch, and the two must
    // agree.
    EXPECT_EQ(batch.request["client_batch_id"], batch.client_batch_id);
    EXPECT_EQ(batch.request["mutations"].size(), 1u);
    auto stored = one("SELECT status, request_hash, sent_at IS NOT NULL AS sent FROM sync_outbox_batch WHERE "
                      "client_batch_id = $1",
                      {batch.client_batch_id});
    EXPECT_EQ(stored["status"], "sending");
    EXPECT_EQ(stored["sent"], true);
    EXPECT_EQ(stored["request_hash"], sync_digest(batch.request));
    EXPECT_EQ(one("SELECT status, values_hash, modified_columns FROM sync_outbox_mutation")["status"], "sending");
    // Another change waits while the batch is in flight.
    local_note(kOutboxNoteB, "b");
    EXPECT_FALSE(MUST(prepare()).has_value());
    EXPECT_EQ(one("SELECT count(*)::int AS n FROM sync_outbox_batch")["n"], 1);
    // A limit of 0 never creates a batch.
    sql("UPDATE sync_outbox_batch SET status = 'acked'");
    // The batch has been set to acked and note B still waits to be sent, so only the limit of 0
    // keeps a new batch from being made.
    EXPECT_FALSE(MUST(prepare(0)).has_value());
}

// What the batch stores is the request it hands out: the request's canonical text (as its
// hash shows), which is also the body handed out to be posted, and, for every mutation, the
// digests of its pk and its values.
TEST_F(OutboxTest, TheStoredRequestAndItsDigestsAreThoseOfTheRequestHandedOut) {
    seed_context();
    synced_note(kOutboxNoteA, "old");
    // Changes two columns, which the count at the end of the test relies on. Quotes, a backslash,
    // a line break and characters beyond ASCII show that escaping is the same in the stored text
    // and in the digests.
    sql("UPDATE canvas_note SET content = $2, position_x = 0.1 WHERE id = $1::uuid", {kOutboxNoteA, "quote \" back \\ é"});
    local_note(kOutboxNoteB, "line\nbreak 日本");
    synced_note("aaaaaaaa-0000-4000-8000-000000000003", "doomed");
    sql("DELETE FROM canvas_note WHERE id = 'aaaaaaaa-0000-4000-8000-000000000003'::uuid");
    const auto batch = prepared();
    ASSERT_EQ(batch.request["mutations"].size(), 3u);
    const auto stored = one("SELECT request_hash, request_json FROM sync_outbox_batch WHERE client_batch_id = $1",
                            {batch.client_batch_id});
    EXPECT_EQ(stored["request_hash"], sync_digest(batch.request));
    // jsonb keeps neither the order of the keys nor the spacing, so the stored request is compared
    // in canonical form and not as text.
    EXPECT_EQ(json_canonical_text(MUST(parse_stored_json(stored["request_json"]))), json_canonical_text(batch.request));
    // The body is written from the request read back from the table, so a batch sent again later
    // has the same bytes as the first time.
    EXPECT_EQ(batch.request_text, sync_write_body(MUST(parse_stored_json(stored["request_json"]))));
    for (const auto& m : batch.request["mutations"]) {
        const auto row = one("SELECT table_key, op, pk_json, pk_hash, values_hash FROM sync_outbox_mutation WHERE "
                             "client_mutation_id = $1",
                             {m["client_mutation_id"]});
        EXPECT_EQ(row["table_key"], m["table"]);
        EXPECT_EQ(row["op"], m["op"]);
        EXPECT_EQ(MUST(parse_stored_json(row["pk_json"])), m["pk"]);
        EXPECT_EQ(row["pk_hash"], sync_digest(m["pk"]));
        // A delete has no values, and its hash is stored as NULL and not as the digest of
        // something empty.
        EXPECT_EQ(row["values_hash"], m.contains("values") ? Json(sync_digest(m["values"])) : Json(nullptr)) << m.dump();
        std::vector<std::string> modified;
        if (m.contains("modified_columns"))
            for (const auto& column : m["modified_columns"]) modified.push_back(column.get<std::string>());
        // The comparison is made in SQL against an array literal. A mutation without modified
        // columns must be stored with an empty array: a NULL there would make the result null and
        // not true.
        EXPECT_EQ(one("SELECT modified_columns = $2::text[] AS same FROM sync_outbox_mutation WHERE client_mutation_id = $1",
                      {m["client_mutation_id"], sql_text_array_literal(modified)})["same"],
                  true)
            << m.dump();
    }
    EXPECT_EQ(one("SELECT count(*)::int AS n FROM sync_outbox_mutation WHERE array_length(modified_columns, 1) = 2")["n"], 1);
}

// The collection reads the tables' first pages ahead, together; what it collects is what the
// scans of one table after the other collect, at every limit, with parents that gate their
// children and are only known once collected.
TEST_F(OutboxTest, ReadAheadCollectionEqualsTheTableByTableScans) {
    // Lays down changes on several levels: an unsent profile and context with three notes, an
    // edited and a deleted note the server has, a group with a note in it, and an app.
    seed_context();
    sql("INSERT INTO cef_profile (id, user_id, name, is_default) VALUES ($1::uuid, $2::uuid, 'Local', false)",
        {kLocalProfile, kUser});
    sql("INSERT INTO context (id, user_id, cef_profile_id, title, color) VALUES ($1::uuid, $2::uuid, $3::uuid, 'Mine', "
        "'#112233')",
        {kLocalContext, kUser, kLocalProfile});
    for (int i = 0; i < 3; ++i)
        sql("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES ($1::uuid, $2::uuid, $3::int, "
            "0, 'in local')",
            {"aaaaaaaa-0000-4000-8000-00000000010" + std::to_string(i), kLocalContext, std::to_string(i)});
    synced_note(kOutboxNoteA, "old");
    synced_note("aaaaaaaa-0000-4000-8000-000000000003", "doomed");
    sql("UPDATE canvas_note SET content = 'edited' WHERE id = $1::uuid", {kOutboxNoteA});
    sql("DELETE FROM canvas_note WHERE id = 'aaaaaaaa-0000-4000-8000-000000000003'::uuid");
    sql("INSERT INTO canvas_group (id, context_id, color) VALUES ($1::uuid, $2::uuid, '#112233')", {kOutboxGroup, kContext});
    local_note(kOutboxNoteB, "in group", kOutboxGroup);
    sql("INSERT INTO canvas_app (id, context_id, name, position_x, position_y, url) VALUES ($1::uuid, $2::uuid, 'a', 0, 0, "
        "'https://example.test')",
        {kOutboxAppL, kContext});

    // Client mutation ids are made anew by every collection, so they are taken out before the two
    // results are compared.
    auto without_ids = [](std::vector<Json> mutations) {
        for (auto& m : mutations) m.erase("client_mutation_id");
        return mutations;
    };
    for (std::int64_t limit : {1, 2, 3, 4, 6, 100}) {
        auto one_by_one = db_state_call<std::vector<Json>>(
            *state_, DbWorkerRequestKind::sync_write_preparation, [limit](DbWorkerSession& s) -> Result<std::vector<Json>> {
                std::vector<const SyncTableDef*> order;
                for (const auto& level : TRY(sync_tables_in_order()))
                    for (const auto* table : level) order.push_back(table);
                // One collection is passed through all the scans, so a scan of children can see
                // which parents have been collected before it.
                OutboxCollection collection;
                const auto n = static_cast<std::size_t>(limit);
                // Deletes run from the last level to the first, so children go before their
                // parents; the other changes run the opposite way, parents first.
                for (auto it = order.rbegin(); it != order.rend(); ++it)
                    TRY(scan_dirty_rows(s.executor(), kUser, **it, "delete", {}, collection, n));
                for (const auto* table : order) TRY(scan_dirty_rows(s.executor(), kUser, *table, "non_delete", {}, collection, n));
                return std::move(collection.mutations);
            });
        ASSERT_TRUE(one_by_one) << one_by_one.error().render();
        const auto ahead = collect(limit);
        EXPECT_EQ(json_canonical_text(Json(without_ids(ahead))), json_canonical_text(Json(without_ids(*one_by_one))))
            << "limit " << limit;
        // The nine are the delete, the edit, the local profile, the local context, its three
        // notes, the group and the app. The note in the group is not among them because its group
        // is unsent. A limit of 1 is used up by the delete.
        EXPECT_EQ(ahead.size(), std::min<std::size_t>(static_cast<std::size_t>(limit), 9u)) << "limit " << limit;
    }
}

// A preparation's statements travel together: BEGIN with the first of a transaction, its last
// (all of them for the storing of a batch and its marking) with the COMMIT, the reads of the due batch and the batch in flight at once, the refused keys
// with the probe of which tables hold unsent rows, and the first pages of those tables in one
// round trip per kind (the statements already prepared); a kind no table holds costs none.
TEST_F(OutboxTest, APreparationTakesAFixedNumberOfRoundTrips) {
    seed_context();
    auto counted = [&](std::uint64_t& trips) {
        return db_state_call<std::optional<PreparedOutboxBatch>>(
            *state_, DbWorkerRequestKind::sync_write_preparation,
            [&trips](DbWorkerSession& s) -> Result<std::optional<PreparedOutboxBatch>> {
                // The session is opened before the first reading of the counter, so that the trips
                // of connecting are not counted.
                TRY(s.ensure_open());
                const auto before = s.connection().round_trips();
                auto out = db_worker_sync_write_preparation(s, kUser, 100);
                trips = s.connection().round_trips() - before;
                return out;
            });
    };
    std::uint64_t trips = 0;
    // Clean-up 2, recovery 1, due and in flight 1, refused keys and probe 1, deletes 1 when a
    // table holds an unsent delete, the rest 1, the batch stored 1, marked sending 1.
    for (int round = 0; round < 4; ++round) {
        // The last two digits run from 10 to 29 over the four rounds, so no id comes twice and
        // each stays a valid UUID.
        for (int i = 0; i < 5; ++i)
            local_note("aaaaaaaa-0000-4000-8000-0000000002" + std::to_string(10 + round * 5 + i), "n");
        // Rounds 0 and 1 hold inserts only, rounds 2 and 3 a delete as well. The first round of
        // each pair may spend trips on preparing statements; the second is the one that is
        // counted.
        const bool with_delete = round >= 2;
        if (with_delete) {
            const std::string doomed = "aaaaaaaa-0000-4000-8000-00000000030" + std::to_string(round);
            synced_note(doomed, "doomed");
            sql("DELETE FROM canvas_note WHERE id = $1::uuid", {doomed});
        }
        auto batch = counted(trips);
        ASSERT_TRUE(batch && *batch) << (batch ? "no batch" : batch.error().render());
        EXPECT_EQ((*batch)->request["mutations"].size(), with_delete ? 6u : 5u);
        // Each kind's first round prepares its statements.
        if (round == 1 || round == 3) {
            // Eight trips are 2 for the clean-up, 1 for recovery, 1 for the due and in-flight
            // batches, 1 for refused keys and probe, 1 for the pages of changes, 1 for storing and
            // 1 for marking. A table with an unsent delete adds the ninth.
            EXPECT_EQ(trips, with_delete ? 9u : 8u) << "round " << round;
        }
        // Clears the way for the next round: the batch is no longer in flight, and with the rows
        // marked as sent the next round finds only its own.
        sql("UPDATE sync_outbox_batch SET status = 'acked'");
        sql("UPDATE sync_outbox_mutation SET status = 'accepted_waiting_echo'");
        sql("UPDATE canvas_note SET sent_to_server = true");
    }
    // With nothing to send: no batch, no page read and no transaction beyond the clean-up and
    // the recovery.
    auto none = counted(trips);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    // Clean-up 2, recovery 1, the due and in-flight batches 1, and refused keys with the probe 1.
    // The probe finds no table to read, so the call ends there.
    EXPECT_EQ(trips, 5u);
}

// The probe of which tables hold unsent rows walks each table's dirty rows in their send order,
// so a table whose heap starts with thousands of rows already sent is not read past them.
TEST_F(OutboxTest, TheUnsentRowsProbeReadsTheDirtyRowIndex) {
    seed_context();
    sql("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) SELECT gen_random_uuid(), $1::uuid, n, "
        "0, 'n' FROM generate_series(1, 3000) n",
        {kContext});
    // Leaves ten unsent notes behind 2990 sent ones, so a scan from the start of the table would
    // read through nearly all of it before it met one.
    sql("UPDATE canvas_note SET sent_to_server = true WHERE position_x <= 2990");
    // The planner chooses by the table's statistics; without fresh ones the plan checked below
    // might not reflect these rows.
    sql("ANALYZE canvas_note");
    std::vector<const SyncTableDef*> order;
    for (const auto& level : MUST(sync_tables_in_order()))
        for (const auto* table : level) order.push_back(table);
    const auto probe = MUST(dirty_tables_probe_sql(order));
    const auto flags = one(probe, {kUser});
    // The probe gives one row with two flags per table, one for unsent deletes and one for other
    // unsent changes.
    EXPECT_EQ(flags["live_canvas_note"], true);
    EXPECT_EQ(flags["deleted_canvas_note"], false);
    EXPECT_EQ(flags["live_canvas_app"], false);
    std::string plan;
    // EXPLAIN returns its plan as one row per line, so the lines are joined before they are
    // searched.
    for (const auto& row : sql("EXPLAIN " + probe, {kUser})) plan += row["QUERY PLAN"].get<std::string>() + "\n";
    // Both checks are needed: no sequential scan of the notes, and the dirty-row index named in
    // the plan.
    EXPECT_EQ(plan.find("Seq Scan on canvas_note"), std::string::npos) << plan;
    EXPECT_NE(plan.find("canvas_note_dirty_idx"), std::string::npos) << plan;
}

// A batch's request and its answer, each a few kilobytes and up, are stored lz4-compressed.
TEST_F(OutboxTest, ABatchsRequestAndAnswerAreStoredWithLz4) {
    seed_context();
    for (int i = 0; i < 40; ++i)
        local_note("aaaaaaaa-0000-4000-8000-0000000004" + std::to_string(10 + i), "note " + std::to_string(i));
    const auto batch = prepared();
    ASSERT_EQ(batch.request["mutations"].size(), 40u);
    // The answer is made from the request with one member added, so it is at least as large and
    // has to be compressed too.
    sql("UPDATE sync_outbox_batch SET response_json = request_json || '{\"answered\": true}'::jsonb");
    // pg_column_compression gives NULL for a value that is stored uncompressed, and small values
    // are not compressed at all, so the length is read along with it.
    const auto row = one("SELECT pg_column_compression(request_json) AS request, pg_column_compression(response_json) AS "
                         "response, octet_length(request_json::text) AS length FROM sync_outbox_batch");
    EXPECT_GT(row["length"].get<std::int64_t>(), 8000) << "large enough to be compressed";
    EXPECT_EQ(row["request"], "lz4");
    EXPECT_EQ(row["response"], "lz4");
}

// The storing of a batch and its marking as sending each go in one round trip with their COMMIT;
// a statement that fails there leaves nothing of its transaction: a batch is stored with all its
// mutations or not at all, and one whose marking failed stays 'pending' and is the next one sent.
struct RefusedStepCase {
    const char* name;
    const char* refused; // the trigger's timing, event and condition
    // Raised by the trigger and looked for in the error, which shows that the preparation failed
    // at this step and not for another reason.
    const char* message;
    // How many batches are left after the failure: 0 if storing failed, 1 if the batch was stored
    // and its marking failed. The mutation counts are twice this, for the two notes.
    int batches;
};
void PrintTo(const RefusedStepCase& c, std::ostream* os) { *os << c.name; }

class OutboxRefusedStepTest : public OutboxTest, public ::testing::WithParamInterface<RefusedStepCase> {};

TEST_P(OutboxRefusedStepTest, NothingOfTheFailedTransactionStays) {
    seed_context();
    local_note(kOutboxNoteA, "a");
    local_note(kOutboxNoteB, "b");
    // The trigger makes one chosen statement fail on the server. It is dropped by name from
    // sync_outbox_mutation further down, so the condition of each case has to be on that table.
    as_owner(std::string("CREATE FUNCTION refuse_step() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION '") +
             GetParam().message + "'; END$$; CREATE TRIGGER refuse_step " + GetParam().refused +
             " EXECUTE FUNCTION refuse_step()");
    auto failed = prepare();
    ASSERT_FALSE(failed);
    const auto text = failed.error().render();
    // rfind with position 0 tests for a prefix. The error names the transaction first and the
    // statement within it second.
    EXPECT_EQ(text.rfind("failed to run sync transaction: failed to execute sync SQL", 0), 0u) << text;
    EXPECT_NE(text.find(GetParam().message), std::string::npos) << text;
    EXPECT_EQ(one("SELECT count(*)::int AS n FROM sync_outbox_batch")["n"], GetParam().batches);
    EXPECT_EQ(one("SELECT count(*)::int AS n FROM sync_outbox_mutation")["n"], GetParam().batches * 2);
    // A batch that is left must look untouched by the marking: pending, with no time of sending,
    // and its mutations still waiting to be sent.
    EXPECT_EQ(one("SELECT count(*)::int AS n FROM sync_outbox_batch WHERE status = 'pending' AND sent_at IS NULL")["n"],
              GetParam().batches);
    EXPECT_EQ(one("SELECT count(*)::int AS n FROM sync_outbox_mutation WHERE status = 'pending_send'")["n"],
              GetParam().batches * 2);

    as_owner("DROP TRIGGER refuse_step ON sync_outbox_mutation");
    // With the trigger gone the next preparation succeeds in both cases. It makes a new batch
    // where none was stored and takes up the pending one where there was one, so either way there
    // is one batch with two mutations.
    const auto batch = prepared();
    EXPECT_EQ(batch.request["mutations"].size(), 2u);
    EXPECT_EQ(one("SELECT count(*)::int AS n FROM sync_outbox_batch")["n"], 1);
    EXPECT_EQ(one("SELECT status FROM sync_outbox_batch WHERE client_batch_id = $1", {batch.client_batch_id})["status"],
              "sending");
    EXPECT_EQ(one("SELECT count(*)::int AS n FROM sync_outbox_mutation WHERE status = 'sending'")["n"], 2);
}

INSTANTIATE_TEST_SUITE_P(
    Outbox, OutboxRefusedStepTest,
    ::testing::Values(
        RefusedStepCase{"StoringAMutation", "BEFORE INSERT ON sync_outbox_mutation FOR EACH ROW", "mutation refused", 0},
        RefusedStepCase{"MarkingTheMutationsSending",
                        "BEFORE UPDATE ON sync_outbox_mutation FOR EACH ROW WHEN (NEW.status = 'sending')",
                        "marking refused", 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct RecoveryCase {
    const char* name;
    // An interval in PostgreSQL's notation, taken off now() to backdate the sending.
    const char* sent_ago;
    bool recovered;
};
void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class OutboxRecoveryTest : public OutboxTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(OutboxRecoveryTest, ASendingBatchIsReclaimedAfterTwoMinutesUnchanged) {
    seed_context();
    local_note(kOutboxNoteA, "a");
    const auto batch = prepared();
    const auto stored_before = one("SELECT request_json::text AS r FROM sync_outbox_batch")["r"];
    // Only the time of sending is moved. The status stays 'sending', as it would after a process
    // that stopped between marking the batch and hearing the answer.
    sql("UPDATE sync_outbox_batch SET sent_at = now() - $1::interval", {GetParam().sent_ago});
    auto again = MUST(prepare());
    // Within the two minutes the batch still counts as in flight: it is neither handed out again
    // nor replaced by a new one.
    if (!GetParam().recovered) {
        EXPECT_FALSE(again);
        EXPECT_EQ(one("SELECT status FROM sync_outbox_batch")["status"], "sending");
        return;
    }
    ASSERT_TRUE(again);
    // The same batch goes again under its old id with the same request; it is not collected anew
    // from the rows.
    EXPECT_EQ(again->client_batch_id, batch.client_batch_id);
    EXPECT_EQ(json_canonical_text(again->request), json_canonical_text(batch.request));
    const auto row = one("SELECT status, retry_count, last_error, request_json::text AS r, sent_at < now() - interval "
                         "'1 minute' AS kept_sent FROM sync_outbox_batch");
    EXPECT_EQ(row["status"], "sending");
    // The recovery counts as a retry, and the batch is marked as sending again in the same call,
    // with no error left on it.
    EXPECT_EQ(row["retry_count"], 1);
    EXPECT_EQ(row["last_error"], nullptr);
    EXPECT_EQ(row["r"], stored_before);
    // sent_at was set three minutes back and is still older than one minute. Had the second
    // sending stamped it, it would be about now.
    EXPECT_EQ(row["kept_sent"], true) << "sent_at keeps the first send";
    EXPECT_EQ(one("SELECT status FROM sync_outbox_mutation")["status"], "sending");
}

// The two ages lie on either side of the two minutes, with enough room that the time the test
// takes does not matter.
INSTANTIATE_TEST_SUITE_P(Ages, OutboxRecoveryTest,
                         ::testing::Values(RecoveryCase{"one_minute", "1 minute", false},
                                           RecoveryCase{"three_minutes", "3 minutes", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutboxTest, RetryableAndTerminalUpdatesMoveTheBatchAndSpareEchoedOnes) {
    seed_context();
    local_note(kOutboxNoteA, "a");
    const auto batch = prepared();
    // No delay is given, so the default applies, which the next query finds to be 30 seconds; the
    // second on either side allows for the time between the two statements.
    ASSERT_TRUE(on_connection([&](PgConnection& c) { return sync_outbox_mark_retryable(c, batch.client_batch_id, std::nullopt, "later"); }));
    auto row = one("SELECT status, retry_count, last_error, next_retry_at > now() + interval '29 seconds' AND next_retry_at "
                   "< now() + interval '31 seconds' AS in_30s FROM sync_outbox_batch");
    EXPECT_EQ(row["status"], "failed_retryable");
    EXPECT_EQ(row["in_30s"], true);
    EXPECT_EQ(row["last_error"], "later");
    EXPECT_EQ(one("SELECT status, last_error FROM sync_outbox_mutation"), Json({{"last_error", "later"}, {"status", "failed_retryable"}}));
    // Waiting for its retry time, it blocks any new batch.
    local_note(kOutboxNoteB, "b");
    // Note B is ready to go, but the batch waiting for its retry comes first, so nothing is handed
    // out and no second batch is made.
    EXPECT_FALSE(MUST(prepare()).has_value());
    // Once due it goes again before a new batch is made.
    sql("UPDATE sync_outbox_batch SET next_retry_at = now() - interval '1 second'");
    auto due = MUST(prepare());
    ASSERT_TRUE(due);
    // Once due, the old batch is handed out under its own id, and note B goes on waiting.
    EXPECT_EQ(due->client_batch_id, batch.client_batch_id);

    ASSERT_TRUE(on_connection([&](PgConnection& c) { return sync_outbox_mark_terminal(c, batch.client_batch_id, "gone"); }));
    EXPECT_EQ(one("SELECT status, last_error FROM sync_outbox_batch"), Json({{"last_error", "gone"}, {"status", "failed_terminal"}}));
    EXPECT_EQ(one("SELECT status FROM sync_outbox_mutation")["status"], "failed_terminal");

    // Echoed is a final state: the calls below succeed and leave the statuses of batch and
    // mutation as they are, so a late failure cannot undo a change that has already come back.
    sql("UPDATE sync_outbox_batch SET status = 'echoed'");
    sql("UPDATE sync_outbox_mutation SET status = 'echoed'");
    ASSERT_TRUE(on_connection([&](PgConnection& c) { return sync_outbox_mark_retryable(c, batch.client_batch_id, 5000, "x"); }));
    ASSERT_TRUE(on_connection([&](PgConnection& c) { return sync_outbox_mark_terminal(c, batch.client_batch_id, "y"); }));
    EXPECT_EQ(one("SELECT status FROM sync_outbox_batch")["status"], "echoed");
    EXPECT_EQ(one("SELECT status FROM sync_outbox_mutation")["status"], "echoed");
}

TEST_F(OutboxTest, OlderPendingBatchGoesFirstWithItsStoredRequest) {
    const Json older{{"client_batch_id", "older"}, {"mutations", Json::array()}};
    const Json newer{{"client_batch_id", "newer"}, {"mutations", Json::array()}};
    // The newer batch is inserted first, so it is created_at that decides and not the order of
    // insertion. The hash 'h' is a filler that does not have to match the request.
    sql("INSERT INTO sync_outbox_batch (client_batch_id, user_id, request_hash, request_json, status, created_at) VALUES "
        "('newer', $1::uuid, 'h', $2::jsonb, 'pending', now()), ('older', $1::uuid, 'h', $3::jsonb, 'pending', now() - "
        "interval '1 minute')",
        {kUser, newer.dump(), older.dump()});
    auto first = MUST(prepare());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->client_batch_id, "older");
    EXPECT_EQ(json_canonical_text(first->request), json_canonical_text(older));
}

TEST_F(OutboxTest, InsertedBatchBindsModifiedColumnsAsTextAndStoresAllOrNothing) {
    // The column names are chosen to be awkward in an array literal: a single quote, a double
    // quote, and a comma with a closing brace. The 7 is not a string.
    const Json request{{"client_batch_id", "b-x"},
                       {"mutations",
                        Json::array({Json{{"client_mutation_id", "m-1"}, {"table", "canvas_note"}, {"op", "update"},
                                          {"pk", {{"id", kOutboxNoteA}}}, {"values", {{"content", "c"}}},
                                          {"modified_columns", Json::array({"it's", "a\"b", 7, "c,d}"})}},
                                     Json{{"client_mutation_id", "m-2"}, {"table", "canvas_note"}, {"op", "delete"},
                                          {"pk", {{"id", kOutboxNoteB}}}}})}};
    ASSERT_TRUE(on_connection([&](PgConnection& c) {
        // The insert takes a transaction and not the bare connection, so the batch and its
        // mutations are stored together.
        return run_sync_transaction(c, [&](SyncSql& tx) { return sync_outbox_insert_batch(tx, "b-x", kUser, "h", request); });
    }));
    const auto rows = sql("SELECT client_mutation_id, array_to_json(modified_columns) AS modified_columns, modified_columns::text AS "
                          "stored, values_hash FROM sync_outbox_mutation ORDER BY 1");
    ASSERT_EQ(rows.size(), 2u);
    // The 7 is left out and the others come back as they were. In the stored form the names with a
    // double quote, comma or brace are quoted, while it's needs no quotes.
    EXPECT_EQ(rows[0]["modified_columns"], Json::array({"it's", "a\"b", "c,d}"}));
    EXPECT_EQ(rows[0]["stored"], "{it's,\"a\\\"b\",\"c,d}\"}");
    EXPECT_EQ(rows[0]["values_hash"], sync_digest(Json{{"content", "c"}}));
    // The delete has neither modified columns nor values: the first is stored as an empty array,
    // the second as NULL.
    EXPECT_EQ(rows[1]["modified_columns"], Json::array());
    EXPECT_EQ(rows[1]["values_hash"], nullptr);

    // The mutations are an object here and not an array, so the insert is refused, and no batch
    // row may stay behind.
    const Json broken{{"client_batch_id", "b-y"}, {"mutations", Json::object()}};
    auto refused = on_connection([&](PgConnection& c) {
        return run_sync_transaction(c, [&](SyncSql& tx) { return sync_outbox_insert_batch(tx, "b-y", kUser, "h", broken); });
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().render(), "failed to run sync transaction: outbox request mutations must be array");
    EXPECT_EQ(one("SELECT count(*)::int AS n FROM sync_outbox_batch WHERE client_batch_id = 'b-y'")["n"], 0);
}

TEST_F(OutboxTest, CleanUpAfterSeventyTwoHoursKeepsWhatStillMatters) {
    seed_context();
    synced_note(kOutboxNoteA, "a");
    // Echoed long ago, and recently.
    outbox("m-old", "canvas_note", "update", kOutboxNoteA, "echoed", 0, "b-old");
    outbox("m-new", "canvas_note", "update", kOutboxNoteA, "echoed", 0, "b-new");
    // The two times lie one hour on either side of the 72 hours.
    sql("UPDATE sync_outbox_mutation SET echoed_at = now() - interval '73 hours' WHERE client_mutation_id = 'm-old'");
    sql("UPDATE sync_outbox_mutation SET echoed_at = now() - interval '71 hours' WHERE client_mutation_id = 'm-new'");
    // Both batches are made old enough to go. b-new stays nonetheless, because its mutation is
    // only 71 hours old and still belongs to it.
    sql("UPDATE sync_outbox_batch SET status = 'echoed', echoed_at = now() - interval '73 hours'");
    // A rejected insert whose row still carries the change, and one whose row was edited since.
    local_note(kOutboxNoteB, "kept");
    // This preparation runs a clean-up as well. The rejected mutation it leads to is not backdated
    // until afterwards.
    auto batch = prepared();
    const auto kept_id = batch.request["mutations"][0]["client_mutation_id"].get<std::string>();
    sql("UPDATE sync_outbox_mutation SET status = 'rejected' WHERE client_batch_id = $1", {batch.client_batch_id});
    // Apart, so that the touch of updated_at does not undo the backdating.
    sql("UPDATE sync_outbox_mutation SET updated_at = now() - interval '73 hours' WHERE client_batch_id = $1",
        {batch.client_batch_id});
    sql("UPDATE sync_outbox_batch SET status = 'acked_with_rejections', acked_at = now() - interval '73 hours' WHERE "
        "client_batch_id = $1",
        {batch.client_batch_id});
    EXPECT_FALSE(MUST(prepare()).has_value());
    auto left = sql("SELECT client_mutation_id FROM sync_outbox_mutation ORDER BY 1");
    std::set<std::string> ids;
    for (const auto& r : left) ids.insert(r["client_mutation_id"].get<std::string>());
    // m-old has passed the limit and is gone. The rejected mutation is as old but is kept: it is
    // the record that the note's present change was refused, and without it the note would be sent
    // again.
    EXPECT_EQ(ids, (std::set<std::string>{kept_id, "m-new"}));
    EXPECT_EQ(one("SELECT count(*)::int AS n FROM sync_outbox_batch WHERE client_batch_id = 'b-old'")["n"], 0);
    EXPECT_EQ(one("SELECT count(*)::int AS n FROM sync_outbox_batch WHERE client_batch_id = 'b-new'")["n"], 1);

    // The edit makes the note differ from what was refused, so the old rejection has no more use.
    // The next preparation removes it with its batch and sends the note anew.
    sql("UPDATE canvas_note SET content = 'edited' WHERE id = $1::uuid", {kOutboxNoteB});
    auto next = MUST(prepare());
    ASSERT_TRUE(next) << "the edited row leaves again";
    EXPECT_EQ(one("SELECT count(*)::int AS n FROM sync_outbox_mutation WHERE client_mutation_id = $1", {kept_id})["n"], 0);
    EXPECT_EQ(one("SELECT count(*)::int AS n FROM sync_outbox_batch WHERE client_batch_id = $1", {batch.client_batch_id})["n"], 0);
}

// Rows kept younger than the cut-off (every batch pushed in the last days) are not read by the
// clean-up: each deletion reads only the rows it removes, however many echoed ones are kept.
TEST_F(OutboxTest, TheCleanUpReadsOnlyTheRowsItRemoves) {
    seed_context();
    sql("INSERT INTO sync_outbox_batch (client_batch_id, user_id, request_hash, request_json, status, echoed_at) "
        "SELECT 'young-' || n, $1::uuid, 'h', '{}'::jsonb, 'echoed', now() - interval '1 hour' FROM generate_series(1, 3000) n",
        {kUser});
    // Spreads 6000 mutations over the 3000 batches by n % 3000 + 1, two to each, all an hour old
    // and so to be kept.
    sql("INSERT INTO sync_outbox_mutation (client_mutation_id, client_batch_id, user_id, table_key, op, pk_json, pk_hash, "
        "status, echoed_at) SELECT 'young-' || n, 'young-' || (n % 3000 + 1), $1::uuid, 'canvas_note', 'insert', "
        "'{}'::jsonb, 'h' || n, 'echoed', now() - interval '1 hour' FROM generate_series(1, 6000) n",
        {kUser});
    for (const char* old : {"old-1", "old-2"}) {
        sql("INSERT INTO sync_outbox_batch (client_batch_id, user_id, request_hash, request_json, status, echoed_at) "
            "VALUES ($1, $2::uuid, 'h', '{}'::jsonb, 'echoed', now() - interval '73 hours')",
            {old, kUser});
        sql("INSERT INTO sync_outbox_mutation (client_mutation_id, client_batch_id, user_id, table_key, op, pk_json, "
            "pk_hash, status, echoed_at) VALUES ($1, $1, $2::uuid, 'canvas_note', 'insert', '{}'::jsonb, $1, 'echoed', "
            "now() - interval '73 hours')",
            {old, kUser});
    }
    // Gives the planner the real sizes of the tables, on which its choice of an index over a full
    // scan depends.
    sql("ANALYZE sync_outbox_batch");
    sql("ANALYZE sync_outbox_mutation");
    const auto statements = sync_outbox_cleanup_statements();
    ASSERT_EQ(statements.size(), 2u);
    // In the order of the statements: mutations first, then the batches they leave empty. The
    // numbers are the rows to be removed, the two old ones of each table.
    const std::pair<const char*, std::int64_t> targets[] = {{"sync_outbox_mutation", 2}, {"sync_outbox_batch", 2}};
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const auto [table, removed] = targets[i];
        // EXPLAIN with ANALYZE really runs the deletion. The second statement therefore finds the
        // old mutations gone, and the counts at the end show the result of both.
        const Json plan = one("EXPLAIN (ANALYZE, FORMAT JSON) " + std::string(statements[i]), {kUser, "72 hours"})["QUERY PLAN"];
        // Every scan of the deleted table: the rows it read, kept or filtered out.
        std::int64_t read = 0;
        int scans = 0;
        // A std::function, because the lambda has to call itself for the nested plan nodes.
        std::function<void(const Json&)> walk = [&](const Json& node) {
            const std::string type = node.value("Node Type", "");
            // The node that does the deleting names the same table, so only nodes whose type
            // contains "Scan" are counted.
            if (node.value("Relation Name", "") == table && type.find("Scan") != std::string::npos) {
                ++scans;
                // Rows that were read and thrown away count as read. A scan that returned the 2
                // old mutations after filtering out 6000 young ones would come to 6002, not the
                // expected 2.
                read += node.value("Actual Rows", std::int64_t{0}) + node.value("Rows Removed by Filter", std::int64_t{0}) +
                        node.value("Rows Removed by Index Recheck", std::int64_t{0});
                EXPECT_EQ(type.find("Seq Scan"), std::string::npos) << statements[i];
            }
            if (node.contains("Plans"))
                for (const auto& child : node["Plans"]) walk(child);
        };
        walk(plan.at(0)["Plan"]);
        // Exactly one scan of the table is expected; with none the sum would be 0 whatever the
        // plan did.
        EXPECT_EQ(scans, 1) << statements[i] << "\n" << plan.dump(1);
        EXPECT_EQ(read, removed) << statements[i] << "\n" << plan.dump(1);
    }
    // All the young rows are still there, and the old ones are gone from both tables.
    EXPECT_EQ(one("SELECT count(*)::int AS n FROM sync_outbox_mutation")["n"], 6000);
    EXPECT_EQ(one("SELECT count(*)::int AS n FROM sync_outbox_batch")["n"], 3000);
}

} // namespace
} // namespace merivane::db::test
