/*
 * Settles many cases in one canvas_note response, so their echoes must not disturb each other. A
 * first response brings in the server rows, SQL and the outbox helper then add local rows and
 * waiting mutations, and a second response carries one echo per case. Afterwards the rows, the
 * mutations and the batches are read back from the database. Since the cases share that database,
 * row, mutation and batch ids must differ between them, and a new case also needs its batches in
 * the closing map.
 */
#include "sync_fixture.hpp"

#include <map>

namespace merivane::db::test {
namespace {

// One response of own echoes and server rows, settled as a set: each case is one row with the
// outbox mutations it has before the response, the mutation its echo names, and what the row and
// the mutations are after.
struct EchoSetCase {
    const char* label;
    const char* row;
    bool local_insert; // a new local row (else a server row, synced)
    bool sent;         // marked sent, as an accepted write leaves it
    bool edited_after_send; // else its batch left after the row's last change
    struct Mutation {
        // Looked up later by this id alone, so it has to be unique over the whole table of cases.
        const char* id;
        const char* row; // nullptr: the case's row
        const char* status;
        // A larger number is an older mutation: m-a-old at 120 comes before m-a at 60.
        int age_seconds;
        // Mutations may share a batch, as m-a-old and m-a share b-a.
        const char* batch;
    };
    std::vector<Mutation> before;
    // May name a mutation of a different row, as the m-x case does; the mutation must then stay as
    // it was.
    const char* names; // the echo's last client mutation
    // Compared whole with the selected columns, so it must hold exactly those four keys.
    Json row_after;    // content, new, sent_to_server, synced
    std::map<std::string, std::string> after; // mutation -> status
};

// No case has this id as its own row, so the echo response carries no row for it and its mutations
// must keep waiting.
constexpr const char* kOtherRow = "7a7a7a7a-0000-4000-8000-00000000000f";

// The row after the response: the server's content settled, or kept as it was (unsent).
const Json kSettled = Json{{"content", "server"}, {"new", false}, {"sent_to_server", false}, {"synced", true}};
// The synced flag stays true because the newer change of this case exists only as an outbox entry;
// the test never edits the note itself.
const Json kKept = Json{{"content", "before"}, {"new", false}, {"sent_to_server", false}, {"synced", true}};
// The row began as a local insert, and its echo clears new. Since synced stays false, the later
// edit still counts as a local change.
const Json kLocalWins = Json{{"content", "before"}, {"new", false}, {"sent_to_server", false}, {"synced", false}};

// Copies the Json constants above during static initialization, which runs in order of definition,
// so they must stay above this table.
const std::vector<EchoSetCase> kEchoSetCases = {
    {"latest echo settles the older waiting one of its row", "7a7a7a7a-0000-4000-8000-000000000001", false, false, false,
     {{"m-a-old", nullptr, "accepted_waiting_echo", 120, "b-a"}, {"m-a", nullptr, "accepted_waiting_echo", 60, "b-a"}},
     "m-a", kSettled, {{"m-a-old", "echoed"}, {"m-a", "echoed"}}},
    {"a mutation of another row is no echo", "7a7a7a7a-0000-4000-8000-000000000002", false, false, false,
     {{"m-x", kOtherRow, "accepted_waiting_echo", 60, "b-x"}}, "m-x", kSettled, {{"m-x", "accepted_waiting_echo"}}},
    {"an echo behind a newer local change settles only itself", "7a7a7a7a-0000-4000-8000-000000000003", false, false,
     false, {{"m-c", nullptr, "accepted_waiting_echo", 60, "b-c"}, {"m-c-new", nullptr, "pending_send", 10, "b-c2"}},
     "m-c", kKept, {{"m-c", "echoed"}, {"m-c-new", "pending_send"}}},
    {"another row's waiting mutation stays", "7a7a7a7a-0000-4000-8000-000000000004", false, false, false,
     {{"m-d", nullptr, "accepted_waiting_echo", 60, "b-d"}, {"m-d-other", kOtherRow, "accepted_waiting_echo", 120, "b-d2"}},
     "m-d", kSettled, {{"m-d", "echoed"}, {"m-d-other", "accepted_waiting_echo"}}},
    {"an insert echoed before its answer", "7a7a7a7a-0000-4000-8000-000000000005", true, false, false,
     {{"m-e", nullptr, "sending", 60, "b-e"}}, "m-e", kSettled, {{"m-e", "echoed"}}},
    {"an insert edited after its send keeps its edit", "7a7a7a7a-0000-4000-8000-000000000006", true, false, true,
     {{"m-g", nullptr, "sending", 60, "b-g"}}, "m-g", kLocalWins, {{"m-g", "echoed"}}},
    {"an accepted row already sent", "7a7a7a7a-0000-4000-8000-000000000007", false, true, false,
     {{"m-f", nullptr, "accepted_waiting_echo", 60, "b-f"}}, "m-f", kSettled, {{"m-f", "echoed"}}},
};


// Takes m-c as an example: the echo names m-c, aged 60, while m-c-new, aged 10, is still pending.
// Only m-c becomes echoed, and the note keeps "before" although the response said "server".
TEST_F(SyncDbTest, OwnEchoesOfOneResponseSettleAsTheirRowsSay) {
    seed_context();
    std::vector<ElectricShapeMessage> server;
    // Server rows enter through a response so that they start out synced; local inserts are left
    // out here and written by SQL below.
    for (const auto& c : kEchoSetCases)
        if (!c.local_insert) server.push_back(upsert(note_row(c.row, "before")));
    applied("canvas_note", response(std::move(server), true, "1_0"));
    for (const auto& c : kEchoSetCases) {
        // The insert sets neither new nor synced, so the database itself gives the row its local
        // state.
        if (c.local_insert)
            sql("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES ($1::uuid, $2::uuid, 1, 2, "
                "'before')",
                {c.row, kContext});
        if (c.sent) sql("UPDATE canvas_note SET sent_to_server = true WHERE id = $1::uuid", {c.row});
        for (const auto& m : c.before) {
            // Only a mutation of the case's own row can be an insert; one that names another row
            // is an update.
            outbox(m.id, "canvas_note", m.row ? "update" : (c.local_insert ? "insert" : "update"), m.row ? m.row : c.row,
                   m.status, m.age_seconds, m.batch);
            // A send time one minute ahead puts the send after the row's last write. Without it
            // the row just written counts as edited after the send, which is what the m-g case
            // relies on to keep "before".
            if (!c.edited_after_send)
                sql("UPDATE sync_outbox_batch SET sent_at = now() + interval '1 minute' WHERE client_batch_id = $1", {m.batch});
        }
    }

    std::vector<ElectricShapeMessage> echoes;
    for (const auto& c : kEchoSetCases) {
        Json row = note_row(c.row, "server", "2026-06-01T00:00:00Z");
        // This column makes the server row an echo. In the m-x case it names a mutation of
        // kOtherRow, so a matching id alone must not settle anything.
        row["last_client_mutation_id"] = c.names;
        echoes.push_back(upsert(std::move(row)));
    }
    applied("canvas_note", response(std::move(echoes), true, "2_0"));

    for (const auto& c : kEchoSetCases) {
        const auto row = one("SELECT content, synced, new, sent_to_server FROM canvas_note WHERE id = $1::uuid", {c.row});
        EXPECT_EQ(row, c.row_after) << c.label;
        for (const auto& [mutation, status] : c.after)
            EXPECT_EQ(one("SELECT status FROM sync_outbox_mutation WHERE client_mutation_id = $1", {mutation})["status"], status)
                << c.label << ": " << mutation;
    }
    // A batch is echoed once none of its mutations waits.
    std::map<std::string, std::string> batches;
    // Reads every batch, so an unexpected extra one fails the comparison too.
    for (const auto& r : sql("SELECT client_batch_id, status FROM sync_outbox_batch"))
        batches[r["client_batch_id"].get<std::string>()] = r["status"].get<std::string>();
    // The batches b-c2, b-d2 and b-x each hold a mutation that does not end as echoed, so they
    // remain acked.
    EXPECT_EQ(batches, (std::map<std::string, std::string>{{"b-a", "echoed"},
                                                           {"b-c", "echoed"},
                                                           {"b-c2", "acked"},
                                                           {"b-d", "echoed"},
                                                           {"b-d2", "acked"},
                                                           {"b-e", "echoed"},
                                                           {"b-f", "echoed"},
                                                           {"b-g", "echoed"},
                                                           {"b-x", "acked"}}));
}

} // namespace
} // namespace merivane::db::test
