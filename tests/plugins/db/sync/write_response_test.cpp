/*
 * Applies server answers to a prepared outbox batch and checks what they leave in
 * sync_outbox_batch, sync_outbox_mutation and canvas_note. A test first makes local edits and
 * calls prepare_batch, because the batch id and mutation ids it produces are what all_applied
 * copies into an answer. The test then alters that answer or the stored state, passes the answer
 * to db_worker_sync_write_response_apply and reads the tables back. The parameterised suites
 * expect a mismatched answer to fail with an exact text and leave the statuses as they were. Other
 * tests follow accepted, rejected and already echoed mutations, and two of them also count round
 * trips.
 */
#include "sync_fixture.hpp"

#include <functional>
#include <set>

#include "plugins/db/sync/outbox/write_response.hpp"

namespace merivane::db::test {
namespace {

// The ids are row keys whose role depends on the test. In the fixture A and B arrive from the
// server first and C is created locally.
constexpr const char* kRespNoteA = "abababab-0000-4000-8000-000000000001";
constexpr const char* kRespNoteB = "abababab-0000-4000-8000-000000000002";
constexpr const char* kRespNoteC = "abababab-0000-4000-8000-000000000003";

// The answer that applies every mutation of the batch, in request order.
Json all_applied(const PreparedOutboxBatch& batch) {
    Json results = Json::array();
    // Counts up once per mutation, so each result's index is the position of its mutation in the
    // request.
    std::size_t i = 0;
    for (const auto& m : batch.request["mutations"])
        results.push_back(Json{{"index", i++}, {"table", m["table"]}, {"op", m["op"]},
                               {"client_mutation_id", m["client_mutation_id"]}, {"pk", m["pk"]},
                               {"status", "applied"}, {"affected_rows", 1}});
    // With three mutations this gives accepted 3 and an empty rejected list, which agrees with the
    // results, so a test that changes one member breaks only that agreement.
    return Json{{"client_batch_id", batch.client_batch_id}, {"accepted", results.size()}, {"results", results},
                {"rejected", Json::array()}};
}

// Only the id is taken from `batch`; the answer is compared with the request stored in the
// database under that id. A test can therefore change the stored request without touching `batch`.
Result<WriteResponseCounts> apply_write_response(const DbState& state, const PreparedOutboxBatch& batch,
                                                 const Json& response, const std::string& user = kUser) {
    return db_state_call<WriteResponseCounts>(state, DbWorkerRequestKind::sync_write_response_apply,
                                              [&](DbWorkerSession& s) {
                                                  return db_worker_sync_write_response_apply(s, user, batch.client_batch_id,
                                                                                             response);
                                              });
}

// The outer Result tells whether the preparation worked, and the optional inside is empty when
// there is nothing to send. Callers have to test both before they read the batch.
Result<std::optional<PreparedOutboxBatch>> prepare_batch(const DbState& state) {
    return db_state_call<std::optional<PreparedOutboxBatch>>(
        state, DbWorkerRequestKind::sync_write_preparation,
        [](DbWorkerSession& s) { return db_worker_sync_write_preparation(s, kUser, 100); });
}

// A sent batch of three mutations (a delete, an update, an insert) and its answer.
class WriteResponseTest : public SyncDbTest {
protected:
    // The order matters: the server's rows go in first, then the local edits, then the batch is
    // prepared from those edits.
    void SetUp() override {
        SyncDbTest::SetUp();
        seed_context();
        // A and B must already be known from the server, otherwise the edits below would not leave
        // as a delete and an update.
        applied("canvas_note", response({upsert(note_row(kRespNoteA, "a")), upsert(note_row(kRespNoteB, "b"))}));
        sql("DELETE FROM canvas_note WHERE id = $1::uuid", {kRespNoteA});
        sql("UPDATE canvas_note SET content = 'b2' WHERE id = $1::uuid", {kRespNoteB});
        // C has never come from the server, so it leaves as an insert.
        sql("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES ($1::uuid, $2::uuid, 0, 0, "
            "'c')",
            {kRespNoteC, kContext});
        auto batch = prepare_batch(*state_);
        // Checks both layers before the double dereference below. A fatal failure in SetUp also
        // keeps the test body from running.
        ASSERT_TRUE(batch && *batch);
        batch_ = **batch;
        // The case tables and index_of address results 0 to 2 directly, so they depend on exactly
        // three mutations.
        ASSERT_EQ(batch_.request["mutations"].size(), 3u);
    }
    // Every mutation applied, in request order.
    Json good() const { return all_applied(batch_); }
public:
    // Turns an applied result into a rejected one while keeping the answer consistent: reject(r,
    // 1) on a full answer takes accepted from 3 to 2 and lists one item with index 1. It is public
    // and static because the case table's lambdas call it from outside the class. Call it once per
    // index, and while the results are still in request order, since `index` serves as both
    // position and value.
    static void reject(Json& response, std::size_t index, Json reason = nullptr) {
        auto& r = response["results"][index];
        r["status"] = "rejected";
        r.erase("affected_rows");
        // A null reason leaves the member out altogether, which is how the tests reach the default
        // error text.
        if (!reason.is_null()) r["reason"] = reason;
        response["accepted"] = response["accepted"].get<int>() - 1;
        response["rejected"].push_back(Json{{"index", index}, {"table", r["table"]}, {"pk", r["pk"]}});
    }
protected:
    // Uses the id held in batch_ at the time of the call, so a test can aim at another batch by
    // changing that member.
    Result<WriteResponseCounts> apply_response(const Json& response, const std::string& user = kUser) {
        return apply_write_response(*state_, batch_, response, user);
    }
    std::string mutation_id(std::size_t index) const {
        return batch_.request["mutations"][index]["client_mutation_id"].get<std::string>();
    }
    std::string op_of(std::size_t index) const { return batch_.request["mutations"][index]["op"].get<std::string>(); }
    // Finds the mutation by its op, so tests need not assume in which order the batch lists its
    // edits. It returns 99, beyond the last index 2, when no mutation has that op.
    std::size_t index_of(const std::string& op) const {
        for (std::size_t i = 0; i < 3; ++i)
            if (op_of(i) == op) return i;
        return 99;
    }
    // Takes a snapshot to compare before and after an apply. The subquery on sync_outbox_batch has
    // no condition, so it needs at most one batch in the table. The mutation statuses are ordered
    // by client_mutation_id to make two snapshots comparable; that is not the request order.
    Json statuses() {
        return one("SELECT (SELECT status FROM sync_outbox_batch) AS batch, (SELECT json_agg(status ORDER BY "
                   "client_mutation_id) FROM sync_outbox_mutation) AS mutations");
    }

    // The batch as SetUp prepared it; the answers and the mutation ids are read from it.
    PreparedOutboxBatch batch_;
};

// One way to spoil a good answer: `change` edits it in place and `text` is the complete rendered
// error expected.
struct CheckCase {
    const char* name;
    std::function<void(Json& response)> change;
    const char* text;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class WriteResponseCheckTest : public WriteResponseTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(WriteResponseCheckTest, AFailedCheckWritesNothing) {
    Json response = good();
    GetParam().change(response);
    // Taken after the answer is changed but before it is applied, so a difference can only come
    // from the apply.
    const auto before = statuses();
    auto outcome = apply_response(response);
    ASSERT_FALSE(outcome);
    // Comparing the whole text also fixes which check reports the fault when an answer would fail
    // several.
    EXPECT_EQ(outcome.error().render(), GetParam().text);
    EXPECT_EQ(statuses(), before);
    // Equal snapshots alone would not show which state was kept; the batch must still count as
    // being sent.
    EXPECT_EQ(statuses()["batch"], "sending");
}

// Type and value faults give different texts. An index of 0.0 is no integer and 1 << 63 is one
// more than the largest signed 64-bit value, so both are invalid, while -1 and 3 are readable
// integers that match no mutation. In the same way accepted 3.0 is invalid but 2 is a mismatch
// with three applied results. A bare string has no client_batch_id, so it fails at that first
// check. Result 1 belongs to the update, which is why "insert" is a wrong op for it.
const CheckCase kCheckCases[] = {
    {"batch_id", [](Json& r) { r["client_batch_id"] = "other"; }, "sync write response client_batch_id mismatch"},
    {"batch_id_missing", [](Json& r) { r.erase("client_batch_id"); }, "sync write response client_batch_id mismatch"},
    {"results_not_array", [](Json& r) { r["results"] = Json::object(); }, "sync write response results must be array"},
    {"not_object", [](Json& r) { r = "Bad gateway"; }, "sync write response client_batch_id mismatch"},
    {"result_count", [](Json& r) { r["results"].erase(2); }, "sync write response result count mismatch"},
    {"index_missing", [](Json& r) { r["results"][0].erase("index"); }, "sync write result has invalid index"},
    {"index_float", [](Json& r) { r["results"][0]["index"] = 0.0; }, "sync write result has invalid index"},
    {"index_huge", [](Json& r) { r["results"][0]["index"] = std::uint64_t(1) << 63; }, "sync write result has invalid index"},
    {"index_negative", [](Json& r) { r["results"][0]["index"] = -1; }, "sync write result index mismatch"},
    {"index_beyond", [](Json& r) { r["results"][0]["index"] = 3; }, "sync write result index mismatch"},
    {"index_twice", [](Json& r) { r["results"][1]["index"] = 0; }, "sync write result index mismatch"},
    {"table", [](Json& r) { r["results"][0]["table"] = "context"; }, "sync write result table mismatch"},
    {"op", [](Json& r) { r["results"][1]["op"] = "insert"; }, "sync write result op mismatch"},
    {"op_missing", [](Json& r) { r["results"][1].erase("op"); }, "sync write result op mismatch"},
    {"mutation_id", [](Json& r) { r["results"][2]["client_mutation_id"] = "x"; }, "sync write result client_mutation_id mismatch"},
    {"pk", [](Json& r) { r["results"][2]["pk"] = Json{{"id", kRespNoteA}, {"x", 1}}; }, "sync write result pk mismatch"},
    {"status", [](Json& r) { r["results"][2]["status"] = "done"; }, "sync write result has invalid status"},
    {"status_number", [](Json& r) { r["results"][2]["status"] = 1; }, "sync write result has invalid status"},
    {"affected_negative", [](Json& r) { r["results"][2]["affected_rows"] = -1; }, "sync write applied result has invalid affected_rows"},
    {"affected_missing", [](Json& r) { r["results"][2].erase("affected_rows"); }, "sync write applied result has invalid affected_rows"},
    {"accepted_two", [](Json& r) { r["accepted"] = 2; }, "sync write response accepted count mismatch"},
    {"accepted_float", [](Json& r) { r["accepted"] = 3.0; }, "sync write response accepted count is invalid"},
    {"accepted_missing", [](Json& r) { r.erase("accepted"); }, "sync write response accepted count is invalid"},
    {"rejected_missing", [](Json& r) { r.erase("rejected"); }, "sync write response rejected must be array"},
    {"rejected_unlisted", [](Json& r) {
         // Rejecting through the helper keeps accepted right at 2, so the failure has to come from
         // the rejected list.
         WriteResponseTest::reject(r, 1);
         // One result is rejected but no item lists it.
         r["rejected"] = Json::array();
     }, "sync write response rejected count mismatch"},
    {"rejected_index", [](Json& r) {
         WriteResponseTest::reject(r, 1);
         // 0 is a valid index, but result 0 was applied; the rejected item should point to result
         // 1.
         r["rejected"][0]["index"] = 0;
     }, "sync write rejected item index mismatch"},
    {"rejected_index_text", [](Json& r) {
         WriteResponseTest::reject(r, 1);
         // The right number as text is still not an index, so this fails on its type and not as a
         // mismatch.
         r["rejected"][0]["index"] = "1";
     }, "sync write rejected item has invalid index"},
    {"rejected_table", [](Json& r) {
         WriteResponseTest::reject(r, 1);
         r["rejected"][0]["table"] = "context";
     }, "sync write rejected item table mismatch"},
    {"rejected_pk", [](Json& r) {
         WriteResponseTest::reject(r, 1);
         // The item's pk has to equal that of the result it points to; null is compared like
         // another value.
         r["rejected"][0]["pk"] = nullptr;
     }, "sync write rejected item pk mismatch"},
};

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Checks, WriteResponseCheckTest, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One way to change the stored side while the answer stays good, the mirror image of CheckCase.
struct StoredRequestCase {
    const char* name;
    const char* request_sql; // the stored request_json, from the request as sent ($2)
    const char* text;        // the check's failure, or "" when the answer applies
};
void PrintTo(const StoredRequestCase& c, std::ostream* os) { *os << c.name; }

class WriteStoredRequestTest : public WriteResponseTest, public ::testing::WithParamInterface<StoredRequestCase> {};

// The checks read the stored request whatever its shape: the mutations' values are never compared,
// and a request or a mutation that is not what was built fails as it would in full.
TEST_P(WriteStoredRequestTest, TheChecksReadTheStoredRequestAsStored) {
    // The case's expression is SQL and cannot be bound as a parameter, so it is joined into the
    // statement; the batch id and the sent request are bound as $1 and $2. Only request_json
    // changes, so the batch is still found by its client_batch_id column.
    sql(std::string("UPDATE sync_outbox_batch SET request_json = ") + GetParam().request_sql + " WHERE client_batch_id = $1",
        {batch_.client_batch_id, json_canonical_text(batch_.request)});
    const auto before = statuses();
    // The answer is built from the batch as sent, so each mismatch below comes from the stored
    // request.
    auto outcome = apply_response(good());
    if (std::string_view(GetParam().text).empty()) {
        ASSERT_TRUE(outcome) << outcome.error().render();
        EXPECT_EQ(outcome->accepted, 3u);
        EXPECT_EQ(statuses()["batch"], "acked");
        return;
    }
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().render(), GetParam().text);
    EXPECT_EQ(statuses(), before);
}

// A stored mutation that is a string or an array has no table member, so it fails at the table
// comparison, the first one to miss a member. Removing mutation 2 leaves two mutations against
// three results. Wrapping the request in an array hides its client_batch_id, and the "other" id is
// caught inside the request although the column still matches. Changing only `values` does no
// harm, even when they are no longer an object.
const StoredRequestCase kStoredRequestCases[] = {
    {"values_differ", "jsonb_set($2::jsonb, '{mutations,2,values}', '{\"content\": \"other\", \"x\": [1, 2]}')", ""},
    {"values_not_object", "jsonb_set($2::jsonb, '{mutations,1,values}', '\"text\"')", ""},
    {"mutations_object", "jsonb_set($2::jsonb, '{mutations}', '{\"0\": 1}')", "sync write request mutations must be array"},
    {"mutations_missing", "$2::jsonb - 'mutations'", "sync write request mutations must be array"},
    {"mutation_text", "jsonb_set($2::jsonb, '{mutations,0}', '\"values\"')", "sync write result table mismatch"},
    {"mutation_array", "jsonb_set($2::jsonb, '{mutations,0}', '[{\"values\": 1}]')", "sync write result table mismatch"},
    {"mutations_shorter", "$2::jsonb #- '{mutations,2}'", "sync write response result count mismatch"},
    {"batch_id_other", "jsonb_set($2::jsonb, '{client_batch_id}', '\"other\"')", "sync write response client_batch_id mismatch"},
    {"request_array", "jsonb_build_array($2::jsonb)", "sync write response client_batch_id mismatch"},
    {"op_differs", "jsonb_set($2::jsonb, '{mutations,1,op}', '\"delete\"')", "sync write result op mismatch"},
};

INSTANTIATE_TEST_SUITE_P(Stored, WriteStoredRequestTest, ::testing::ValuesIn(kStoredRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriteResponseTest, ACheckOfTheUserComesFirst) {
    Json response = good();
    response["results"] = nullptr; // would fail its own check
    // Here the caller's user differs from the authenticated user in app_state.
    auto outcome = apply_response(response, kOtherUser);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().render(), "sync user changed before apply");
    EXPECT_TRUE(outcome.error().has_mark(kSyncUserChangedMark));
    // Now the other way round: the caller passes the usual user and app_state names another. The
    // same error is expected.
    sql("UPDATE app_state SET last_authenticated_user_id = $1::uuid WHERE id = 1", {kOtherUser});
    EXPECT_EQ(apply_response(good()).error().render(), "sync user changed before apply");
    // Puts the user back, otherwise the lookup of the batch below would never be reached.
    sql("UPDATE app_state SET last_authenticated_user_id = $1::uuid WHERE id = 1", {kUser});
    // good() copies this id into the answer too, so answer and caller agree and only the stored
    // batch is lacking.
    batch_.client_batch_id = "not-there";
    EXPECT_EQ(apply_response(good()).error().render(), "sync outbox batch not found");
}

TEST_F(WriteResponseTest, AnAcceptedBatchWaitsForItsEchoesAndItsRowsAreSent) {
    Json response = good();
    // In another order, and the pk's members written in another order, still matches.
    std::swap(response["results"][0], response["results"][2]);
    // Results are matched by their index member and not by position: the one with index 2 now
    // comes first and the batch is still accepted in full.
    auto counts = MUST(apply_response(response));
    EXPECT_EQ(counts.accepted, 3u);
    EXPECT_EQ(counts.rejected, 0u);
    const auto batch = one("SELECT status, acked_at IS NOT NULL AS acked, response_json IS NOT NULL AS kept FROM sync_outbox_batch");
    EXPECT_EQ(batch, Json({{"acked", true}, {"kept", true}, {"status", "acked"}}));
    // All three statuses are the same, so the order of the snapshot does not matter here.
    EXPECT_EQ(statuses()["mutations"], Json::array({"accepted_waiting_echo", "accepted_waiting_echo", "accepted_waiting_echo"}));
    // The list includes A, which was deleted locally: its row is still in the table and is marked
    // as sent like the others. For C this also shows that an accepted insert loses `new`.
    for (const auto* id : {kRespNoteA, kRespNoteB, kRespNoteC})
        EXPECT_EQ(one("SELECT sent_to_server, new FROM canvas_note WHERE id = $1::uuid", {id}),
                  Json({{"new", false}, {"sent_to_server", true}}))
            << id;
    // Nothing is collected again while the echoes are awaited.
    auto next = db_state_call<std::optional<PreparedOutboxBatch>>(
        *state_, DbWorkerRequestKind::sync_write_preparation,
        [](DbWorkerSession& s) { return db_worker_sync_write_preparation(s, kUser, 100); });
    // The call must succeed and return an empty optional; a failed preparation would not prove
    // that there is nothing to send.
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->has_value());

    // The same answer again changes no status.
    const auto acked_at = one("SELECT acked_at::text AS t FROM sync_outbox_batch")["t"];
    MUST(apply_response(response));
    // The time is compared as text, so it shows that a repeated answer keeps the first acked_at
    // instead of writing a new one.
    EXPECT_EQ(one("SELECT acked_at::text AS t FROM sync_outbox_batch")["t"], acked_at);
    EXPECT_EQ(statuses()["batch"], "acked");
}

TEST_F(WriteResponseTest, RejectionsKeepTheirReasonAndLeaveTheRowDirty) {
    Json response = good();
    const auto update = index_of("update");
    const auto insert = index_of("insert");
    // The two calls take accepted from 3 to 2 and then to 1, leaving only the delete applied.
    reject(response, update, "content too long");
    reject(response, insert);
    auto counts = MUST(apply_response(response));
    EXPECT_EQ(counts.accepted, 1u);
    EXPECT_EQ(counts.rejected, 2u);
    // A single rejection is enough for this batch status, even though another mutation was
    // accepted.
    EXPECT_EQ(statuses()["batch"], "acked_with_rejections");
    EXPECT_EQ(one("SELECT status, last_error FROM sync_outbox_mutation WHERE client_mutation_id = $1", {mutation_id(update)}),
              Json({{"last_error", "content too long"}, {"status", "rejected"}}));
    EXPECT_EQ(one("SELECT last_error FROM sync_outbox_mutation WHERE client_mutation_id = $1", {mutation_id(insert)})["last_error"],
              "Sync write rejected");
    // The rejected update is not marked as sent, so the local edit is not taken for one the server
    // has.
    EXPECT_EQ(one("SELECT synced, sent_to_server FROM canvas_note WHERE id = $1::uuid", {kRespNoteB}),
              Json({{"sent_to_server", false}, {"synced", false}}));
}

// An insert with affected_rows 0 passes the checks, since only a negative or missing count is
// refused. The server wrote nothing, so the local content still has to reach it, but as an update
// of an existing row.
TEST_F(WriteResponseTest, AnInsertTheServerAlreadyHadIsEchoedAtOnceAndSentAsAnUpdate) {
    Json response = good();
    const auto insert = index_of("insert");
    for (auto& r : response["results"])
        if (r["op"] == "insert") r["affected_rows"] = 0;
    MUST(apply_response(response));
    // The status goes straight to echoed, with its time set, without any row arriving from the
    // server in this test.
    EXPECT_EQ(one("SELECT status, echoed_at IS NOT NULL AS e FROM sync_outbox_mutation WHERE client_mutation_id = $1",
                  {mutation_id(insert)}),
              Json({{"e", true}, {"status", "echoed"}}));
    // PostgreSQL gives null, not 0, for the length of an empty array, so `dirty` would be null
    // rather than false if no column were marked as modified.
    const auto row = one("SELECT new, sent_to_server, array_length(modified_columns, 1) > 0 AS dirty FROM canvas_note "
                         "WHERE id = $1::uuid",
                         {kRespNoteC});
    EXPECT_EQ(row, Json({{"dirty", true}, {"new", false}, {"sent_to_server", false}}));
}

TEST_F(WriteResponseTest, AnUpdateEchoedBeforeItsAnswerStaysEchoedAndItsRowUntouched) {
    const auto update = index_of("update");
    // Stands for an echo that overtakes the answer. Only the mutation is changed, not the row, so
    // the flag read below shows what the apply itself did.
    sql("UPDATE sync_outbox_mutation SET status = 'echoed' WHERE client_mutation_id = $1", {mutation_id(update)});
    MUST(apply_response(good()));
    EXPECT_EQ(one("SELECT status FROM sync_outbox_mutation WHERE client_mutation_id = $1", {mutation_id(update)})["status"],
              "echoed");
    // The apply leaves out the row of a mutation that is already echoed; otherwise this would be
    // true, as it is for a normally accepted update.
    EXPECT_EQ(one("SELECT sent_to_server FROM canvas_note WHERE id = $1::uuid", {kRespNoteB})["sent_to_server"], false);
}

// A batch of inserts and updates only, answered in full, is marked in set statements: what was
// edited after the send stays to be sent again, and every accepted insert loses `new`.
// The checks read the user and the batch at once; the apply of inserts and updates sends BEGIN,
// the bypass, the batch's answer and the statuses together, then the set statements with the
// batch's echo mark and the COMMIT (the statements already prepared).
TEST_F(SyncDbTest, AnAnswerOfAppliedInsertsAndUpdatesTakesThreeRoundTrips) {
    seed_context();
    applied("canvas_note", response({upsert(note_row(kRespNoteA, "a"))}));
    // A is known from the server, so this edit leaves as an update. With the two inserts below the
    // batch has no delete.
    sql("UPDATE canvas_note SET content = 'a2' WHERE id = $1::uuid", {kRespNoteA});
    for (const auto* id : {kRespNoteB, kRespNoteC})
        sql("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES ($1::uuid, $2::uuid, 0, 0, "
            "'n')",
            {id, kContext});
    auto batch = prepare_batch(*state_);
    ASSERT_TRUE(batch && *batch);
    ASSERT_EQ((*batch)->request["mutations"].size(), 3u);
    // Applies the full answer in a worker session and reports through `trips` how many round trips
    // the apply alone took.
    auto counted = [&](std::uint64_t& trips) {
        return db_state_call<WriteResponseCounts>(
            *state_, DbWorkerRequestKind::sync_write_response_apply, [&](DbWorkerSession& s) -> Result<WriteResponseCounts> {
                // Opens the connection before the counter is read, so that connecting is not part
                // of the difference.
                TRY(s.ensure_open());
                const auto before = s.connection().round_trips();
                auto out = db_worker_sync_write_response_apply(s, kUser, (*batch)->client_batch_id, all_applied(**batch));
                trips = s.connection().round_trips() - before;
                return out;
            });
    };
    std::uint64_t trips = 0;
    // The first call prepares the statements and moves the statuses; its count is overwritten by
    // the second call.
    ASSERT_TRUE(counted(trips));
    auto again = counted(trips);
    ASSERT_TRUE(again) << again.error().render();
    // A repeated answer still reports its three accepted results, although the statuses were
    // already set.
    EXPECT_EQ(again->accepted, 3u);
    EXPECT_EQ(trips, 3u);
    EXPECT_EQ(one("SELECT count(*)::int AS n FROM sync_outbox_mutation WHERE status = 'accepted_waiting_echo'")["n"], 3);
    EXPECT_EQ(one("SELECT count(*)::int AS n FROM canvas_note WHERE sent_to_server AND NOT new")["n"], 3);
    // Each mutation keeps its own result as given, members the checks do not read included.
    for (const auto& result : all_applied(**batch)["results"]) {
        const auto stored = one("SELECT response_json FROM sync_outbox_mutation WHERE client_mutation_id = $1",
                                {result["client_mutation_id"]})["response_json"];
        // Both sides go through the canonical text, so member order and spacing in the stored JSON
        // make no difference.
        EXPECT_EQ(json_canonical_text(MUST(parse_stored_json(stored))), json_canonical_text(result));
    }
}

// The set path stores each accepted result whole: nested values, escapes, numbers of both kinds.
TEST_F(SyncDbTest, EachAcceptedResultIsStoredAsTheAnswerGaveIt) {
    seed_context();
    for (const auto* id : {kRespNoteA, kRespNoteB})
        sql("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES ($1::uuid, $2::uuid, 0, 0, "
            "'n')",
            {id, kContext});
    auto batch = prepare_batch(*state_);
    ASSERT_TRUE(batch && *batch);
    Json answer = all_applied(**batch);
    // `detail` is a member the checks do not look at. Its quotes, backslash, accented letter and
    // newline test the escaping, and the list holds a number, a text and a null.
    answer["results"][0]["detail"] =
        Json{{"text", "say \"hi\"\\ é\n"}, {"ratio", 0.25}, {"count", -3}, {"list", {1, "x", nullptr}}};
    // The second result gets a different value, so results stored under each other's mutation
    // would be noticed.
    answer["results"][1]["detail"] = "plain";
    auto applied = db_state_call<WriteResponseCounts>(*state_, DbWorkerRequestKind::sync_write_response_apply,
                                                      [&](DbWorkerSession& s) {
                                                          return db_worker_sync_write_response_apply(s, kUser, (*batch)->client_batch_id,
                                                                                                     answer);
                                                      });
    ASSERT_TRUE(applied) << applied.error().render();
    for (const auto& result : answer["results"]) {
        const auto stored = one("SELECT status, response_json FROM sync_outbox_mutation WHERE client_mutation_id = $1",
                                {result["client_mutation_id"]});
        EXPECT_EQ(stored["status"], "accepted_waiting_echo");
        EXPECT_EQ(json_canonical_text(MUST(parse_stored_json(stored["response_json"]))), json_canonical_text(result));
    }
}

// The rejections of an answer go in one statement with the set statements of the applied results
// and the COMMIT: each rejected mutation takes its own result and its reason (the default one
// without a text reason), an echoed one stays echoed, and the rejected rows stay dirty.
TEST_F(SyncDbTest, AnAnswerWithRejectionsTakesThreeRoundTrips) {
    seed_context();
    // None of the four rows comes from the server, so all of them leave as inserts.
    const char* ids[] = {kRespNoteA, kRespNoteB, kRespNoteC, "abababab-0000-4000-8000-000000000004"};
    for (const auto* id : ids)
        sql("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES ($1::uuid, $2::uuid, 0, 0, "
            "'n')",
            {id, kContext});
    auto batch = prepare_batch(*state_);
    ASSERT_TRUE(batch && *batch);
    const auto& mutations = (*batch)->request["mutations"];
    ASSERT_EQ(mutations.size(), 4u);
    // The first applied, the second rejected with a reason, the third without one, the fourth
    // rejected after its echo already arrived.
    Json answer = all_applied(**batch);
    // all_applied set this to 4; only the first result stays applied.
    answer["accepted"] = 1;
    for (std::size_t i = 1; i < 4; ++i) {
        auto& r = answer["results"][i];
        r["status"] = "rejected";
        r.erase("affected_rows");
        if (i == 1) r["reason"] = "too late";
        // A reason that is a number passes the checks but is not used as the error text, so the
        // default one is expected below.
        if (i == 2) r["reason"] = 7;
        answer["rejected"].push_back(Json{{"index", i}, {"table", r["table"]}, {"pk", r["pk"]}});
    }
    const std::string echoed = mutations[3]["client_mutation_id"];
    // Set before the first apply, so both calls find this mutation already echoed.
    sql("UPDATE sync_outbox_mutation SET status = 'echoed' WHERE client_mutation_id = $1", {echoed});
    std::uint64_t trips = 0;
    // Counts like the helper of the round trip test above, but writes to the captured `trips`,
    // which after the second call holds only that call's number.
    auto counted = [&] {
        return db_state_call<WriteResponseCounts>(
            *state_, DbWorkerRequestKind::sync_write_response_apply, [&](DbWorkerSession& s) -> Result<WriteResponseCounts> {
                TRY(s.ensure_open());
                const auto before = s.connection().round_trips();
                auto out = db_worker_sync_write_response_apply(s, kUser, (*batch)->client_batch_id, answer);
                trips = s.connection().round_trips() - before;
                return out;
            });
    };
    // The second answer finds its statements prepared, and changes no status.
    ASSERT_TRUE(counted());
    auto applied = counted();
    ASSERT_TRUE(applied) << applied.error().render();
    EXPECT_EQ(applied->accepted, 1u);
    // The counts follow the answer, not the changes made: the fourth result is included although
    // its mutation stays echoed.
    EXPECT_EQ(applied->rejected, 3u);
    EXPECT_EQ(trips, 3u);
    // Reads the mutation that belongs to result i; answer and request have the same order here.
    auto stored = [&](std::size_t i) {
        return one("SELECT status, last_error, response_json FROM sync_outbox_mutation WHERE client_mutation_id = $1",
                   {mutations[i]["client_mutation_id"]});
    };
    EXPECT_EQ(stored(0)["status"], "accepted_waiting_echo");
    EXPECT_EQ(stored(1)["status"], "rejected");
    EXPECT_EQ(stored(1)["last_error"], "too late");
    EXPECT_EQ(json_canonical_text(MUST(parse_stored_json(stored(1)["response_json"]))),
              json_canonical_text(answer["results"][1]));
    EXPECT_EQ(stored(2)["status"], "rejected");
    EXPECT_EQ(stored(2)["last_error"], "Sync write rejected");
    EXPECT_EQ(json_canonical_text(MUST(parse_stored_json(stored(2)["response_json"]))),
              json_canonical_text(answer["results"][2]));
    EXPECT_EQ(stored(3)["status"], "echoed");
    // A rejection that comes after the echo is not even stored with the mutation.
    EXPECT_EQ(stored(3)["response_json"], nullptr);
    EXPECT_EQ(one("SELECT status FROM sync_outbox_batch")["status"], "acked_with_rejections");
    // Only the row of the applied first mutation is marked as sent.
    EXPECT_EQ(one("SELECT count(*)::int AS n FROM canvas_note WHERE sent_to_server")["n"], 1);
}

TEST_F(SyncDbTest, AcceptedRowsEditedAfterTheSendStayDirtyAndInsertsLoseNew) {
    seed_context();
    applied("canvas_note", response({upsert(note_row(kRespNoteA, "a"))}));
    sql("UPDATE canvas_note SET content = 'a2' WHERE id = $1::uuid", {kRespNoteA});
    for (const auto* id : {kRespNoteB, kRespNoteC})
        sql("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES ($1::uuid, $2::uuid, 0, 0, "
            "'new')",
            {id, kContext});
    // The batch holds the contents as they are now; the edits below are made after it and are not
    // part of it.
    auto prepared = MUST(prepare_batch(*state_));
    ASSERT_TRUE(prepared);
    ASSERT_EQ(prepared->request["mutations"].size(), 3u);
    // Edited while the batch is on its way: the update's row and one inserted row.
    for (const auto* id : {kRespNoteA, kRespNoteB})
        sql("UPDATE canvas_note SET content = 'edited' WHERE id = $1::uuid", {id});

    MUST(apply_write_response(*state_, *prepared, all_applied(*prepared)));
    const auto flags = [&](const char* id) { return one("SELECT new, sent_to_server FROM canvas_note WHERE id = $1::uuid", {id}); };
    // The accepted update carried 'a2', not 'edited', so marking the row as sent would lose the
    // later edit.
    EXPECT_EQ(flags(kRespNoteA), Json({{"new", false}, {"sent_to_server", false}}));
    // The insert itself was accepted, so `new` goes even though the row was edited; if it stayed,
    // the row would be sent as an insert again.
    EXPECT_EQ(flags(kRespNoteB), Json({{"new", false}, {"sent_to_server", false}}));
    // C was not edited after the send and shows the normal result beside the other two.
    EXPECT_EQ(flags(kRespNoteC), Json({{"new", false}, {"sent_to_server", true}}));
    // The later edits concern only the rows: all three mutations are accepted and wait for their
    // echoes.
    EXPECT_EQ(one("SELECT json_agg(DISTINCT status) AS s FROM sync_outbox_mutation")["s"], Json::array({"accepted_waiting_echo"}));

    // The two edited rows leave again, the inserted one now as an update.
    auto next = MUST(prepare_batch(*state_));
    ASSERT_TRUE(next);
    std::set<std::string> sent;
    // Each entry joins the row id and the op, and the set makes the comparison independent of the
    // order in the batch.
    for (const auto& m : next->request["mutations"]) sent.insert(m["pk"]["id"].get<std::string>() + ":" + m["op"].get<std::string>());
    EXPECT_EQ(sent, (std::set<std::string>{std::string(kRespNoteA) + ":update", std::string(kRespNoteB) + ":update"}));
}

TEST(WriteResponseEqualityTest, NumberKindsAndKeyOrder) {
    // The same value is equal whether it is held as signed or unsigned.
    EXPECT_TRUE(sync_json_equal(Json(1), Json(std::uint64_t(1))));
    // An integer and a floating-point number differ even at the same value, in line with the
    // answer checks that refuse 3.0 as a count.
    EXPECT_FALSE(sync_json_equal(Json(1), Json(1.0)));
    // Converted to unsigned 64 bits, -1 becomes exactly 18446744073709551615, so a comparison that
    // simply converts would wrongly call these equal.
    EXPECT_FALSE(sync_json_equal(Json(-1), Json(std::uint64_t(18446744073709551615ull))));
    EXPECT_TRUE(sync_json_equal(Json{{"a", 1}, {"b", 2}}, Json{{"b", 2}, {"a", 1}}));
    EXPECT_FALSE(sync_json_equal(Json("1"), Json(1)));
    // The text is compact and its keys ascend, whatever order they were written in.
    EXPECT_EQ(json_text_or_null(Json{{"pk", {{"b", 1}, {"a", 2}}}}, "pk"), "{\"a\":2,\"b\":1}");
    // A missing member gives the text null instead of an error.
    EXPECT_EQ(json_text_or_null(Json::object(), "pk"), "null");
}

} // namespace
} // namespace merivane::db::test
