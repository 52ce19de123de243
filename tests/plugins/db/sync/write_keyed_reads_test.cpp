/*
 * Measures how much of the outbox the two statements behind a write response read, by running them
 * under EXPLAIN ANALYZE and adding up the rows in the plan. The outbox holds 20000 old mutations
 * beside the 100 of the answered batch, so a plan that scans the table goes far beyond the limits.
 * The measurement runs once with fresh statistics and once with statistics taken while the outbox
 * was empty, because the planner chooses by them. A further test checks which mutations the
 * statements select and accept.
 */
#include "sync_fixture.hpp"

#include <functional>

#include "plugins/db/sync/outbox/write_response.hpp"

namespace merivane::db::test {
namespace {

// A user who pushed many batches (their echoed mutations kept until the clean-up) and the batch of
// the answer now applied: the apply's statements read that batch's mutations by key, a few entries
// each, never the user's kept ones, whether the statistics are fresh or those of an empty outbox.
class WriteKeyedReads : public SyncDbTest {
protected:
    // Must stay far above the limits below, 500 and 1000 reads, or a full scan would pass
    // unnoticed.
    static constexpr int kKept = 20000;
    static constexpr int kPerBatch = 100;
    static constexpr const char* kBatch = "b-answered";

    void analyze() { sql("SELECT meta.analyze_applied(ARRAY['sync_outbox_mutation'::regclass, 'sync_outbox_batch'::regclass])"); }

    // Fills the outbox, taking the statistics either before any mutation is written or after all
    // of them. With analyze_before the planner still believes the table is as it was before the
    // 20000 rows came.
    void seed(bool analyze_before) {
        seed_context();
        if (analyze_before) analyze();
        // The kept mutations belong to the same user but to no batch, so a read by user alone
        // would find all of them.
        sql("INSERT INTO sync_outbox_mutation (client_mutation_id, client_batch_id, user_id, table_key, op, pk_json, pk_hash, "
            "status, echoed_at) SELECT 'kept-' || n, NULL, $1::uuid, 'canvas_note', 'insert', '{}'::jsonb, 'h' || n, "
            "'echoed', now() - interval '1 hour' FROM generate_series(1, $2::int) n",
            {kUser, std::to_string(kKept)});
        sql("INSERT INTO sync_outbox_batch (client_batch_id, user_id, request_hash, request_json, status, sent_at) VALUES "
            "($1, $2::uuid, 'h', '{}'::jsonb, 'sending', now())",
            {kBatch, kUser});
        sql("INSERT INTO sync_outbox_mutation (client_mutation_id, client_batch_id, user_id, table_key, op, pk_json, pk_hash, "
            "status) SELECT 'sent-' || n, $1, $2::uuid, 'canvas_note', 'insert', '{}'::jsonb, 's' || n, 'sending' FROM "
            "generate_series(1, $3::int) n",
            {kBatch, kUser, std::to_string(kPerBatch)});
        if (!analyze_before) analyze();
    }

    // The rows and index entries a statement's plan read of the outbox's mutations.
    std::int64_t mutation_reads(const Json& plan) {
        std::int64_t read = 0;
        // A std::function, because the lambda has to call itself for the child plans.
        std::function<void(const Json&)> walk = [&](const Json& node) {
            const bool table = node.value("Relation Name", "") == "sync_outbox_mutation";
            // A bitmap index scan names only its index and not the table, so the index name is
            // tested too. A node that has both is still counted once.
            const bool index = node.value("Index Name", "").starts_with("sync_outbox_mutation");
            if (table || index) {
                const auto loops = node.value("Actual Loops", std::int64_t{1});
                // EXPLAIN gives these row counts as averages per loop: 1 row kept and 2 filtered
                // out over 100 loops are 300 rows read.
                read += (node.value("Actual Rows", std::int64_t{0}) + node.value("Rows Removed by Filter", std::int64_t{0})) *
                            loops +
                        node.value("Rows Removed by Index Recheck", std::int64_t{0});
            }
            if (node.contains("Plans"))
                for (const auto& child : node["Plans"]) walk(child);
        };
        // EXPLAIN's JSON form is an array, with the root node under "Plan" in its first element.
        walk(plan.at(0)["Plan"]);
        return read;
    }
};

struct OutboxStatisticsCase {
    const char* name;
    bool analyze_before; // the statistics taken before the kept mutations were written
};
// GoogleTest finds this by argument lookup; without it a failing case would be printed as raw
// bytes.
void PrintTo(const OutboxStatisticsCase& c, std::ostream* os) { *os << c.name; }

class WriteKeyedReadsOf : public WriteKeyedReads, public ::testing::WithParamInterface<OutboxStatisticsCase> {};

TEST_P(WriteKeyedReadsOf, AnAnswersStatementsReadItsBatchByKey) {
    seed(GetParam().analyze_before);
    const auto statements = sync_write_response_batch_statements();
    // Guards the indexes below: the first statement reads the batch's mutations, the second
    // accepts them.
    ASSERT_EQ(statements.size(), 2u);

    // ANALYZE really executes the statement, so the plan carries true row counts.
    const Json statuses = one("EXPLAIN (ANALYZE, FORMAT JSON) " + std::string(statements[0]), {kUser, kBatch})["QUERY PLAN"];
    EXPECT_EQ(statuses.at(0)["Plan"].value("Actual Rows", 0), kPerBatch) << statuses.dump(1);
    EXPECT_LT(mutation_reads(statuses), 5 * kPerBatch) << statuses.dump(1);

    Json accepted = Json::array();
    // Each mutation gets a response with its own number, so that a response stored with the wrong
    // mutation shows up.
    for (int n = 1; n <= kPerBatch; ++n)
        accepted.push_back(Json{{"client_mutation_id", "sent-" + std::to_string(n)}, {"response", "{\"n\":" + std::to_string(n) + "}"}});
    // Run under ANALYZE, this does change the rows; the checks after it rely on that.
    const Json accept =
        one("EXPLAIN (ANALYZE, FORMAT JSON) " + std::string(statements[1]), {kUser, kBatch, accepted.dump()})["QUERY PLAN"];
    EXPECT_LT(mutation_reads(accept), 10 * kPerBatch) << accept.dump(1);
    // substr from position 6 skips "sent-", so 'sent-42' must hold the response with n = 42.
    EXPECT_EQ(one("SELECT count(*)::int AS n FROM sync_outbox_mutation WHERE client_batch_id = $1 AND status = "
                  "'accepted_waiting_echo' AND (response_json ->> 'n')::int = substr(client_mutation_id, 6)::int",
                  {kBatch})["n"],
              kPerBatch);
    EXPECT_EQ(one("SELECT count(*)::int AS n FROM sync_outbox_mutation WHERE status = 'echoed'")["n"], kKept)
        << "only the batch's mutations are accepted";
}

// The same statements leave another user's batch of the same id alone.
TEST_F(WriteKeyedReads, TheAcceptanceTakesOnlyTheUsersMutationsOfTheBatch) {
    seed(false);
    const auto statements = sync_write_response_batch_statements();
    ASSERT_EQ(statements.size(), 2u);
    const std::string other = "22222222-2222-4222-8222-222222222222";
    // sent-1 keeps the batch id but changes its user, and sent-2 below keeps the user but changes
    // its batch. Each fails just one of the two conditions, so both conditions are tested.
    sql("UPDATE sync_outbox_mutation SET user_id = $1::uuid WHERE client_mutation_id = 'sent-1'", {other});
    sql("INSERT INTO sync_outbox_batch (client_batch_id, user_id, request_hash, request_json, status) VALUES ('b-other', "
        "$1::uuid, 'h', '{}'::jsonb, 'sending')",
        {kUser});
    sql("UPDATE sync_outbox_mutation SET client_batch_id = 'b-other' WHERE client_mutation_id = 'sent-2'");
    // 100 mutations less the two moved away leave 98.
    EXPECT_EQ(sql(std::string(statements[0]), {kUser, kBatch}).size(), static_cast<std::size_t>(kPerBatch - 2));
    // The list names all three, so being listed must not be enough for a mutation to be accepted.
    const Json accepted = Json::array({Json{{"client_mutation_id", "sent-1"}, {"response", "{}"}},
                                       Json{{"client_mutation_id", "sent-2"}, {"response", "{}"}},
                                       Json{{"client_mutation_id", "sent-3"}, {"response", "{}"}}});
    sql(std::string(statements[1]), {kUser, kBatch, accepted.dump()});
    const auto rows = sql("SELECT client_mutation_id, status FROM sync_outbox_mutation WHERE client_mutation_id = "
                          "ANY(ARRAY['sent-1', 'sent-2', 'sent-3']) ORDER BY client_mutation_id");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["status"], "sending") << "another user's mutation";
    EXPECT_EQ(rows[1]["status"], "sending") << "a mutation of another batch";
    EXPECT_EQ(rows[2]["status"], "accepted_waiting_echo");
}

// The generated name becomes part of the test's name, where GoogleTest allows only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Statistics, WriteKeyedReadsOf,
                         ::testing::Values(OutboxStatisticsCase{"fresh", false}, OutboxStatisticsCase{"of_an_empty_outbox", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace merivane::db::test
