#include "sync_fixture.hpp"

#include <cstdio>

#include "plugins/db/sync/outbox/outbox_batches.hpp"
#include "plugins/db/sync/shape/row_apply.hpp"
#include "plugins/db/sync/sync_sql.hpp"

namespace merivane::db::test {
namespace {

// A workspace of many sent notes, each waiting for its echo, of which a response echoes a few:
// settling them reads the notes and the outbox by key, a few entries a row, never a table's or a
// user's whole rows, whether the statistics are fresh or those of a nearly empty workspace.
class EchoKeyedReads : public SyncDbTest {
protected:
    static constexpr int kNotes = 10000;
    static constexpr int kEchoed = 200;
    static constexpr int kPerBatch = 100;

    static std::string note_id(int i) {
        char id[40];
        std::snprintf(id, sizeof(id), "d1000000-0000-4000-8000-%012d", i);
        return id;
    }
    static std::string mutation_id(int i) { return "m-" + std::to_string(i); }

    void analyze() {
        sql("SELECT meta.analyze_applied(ARRAY['canvas_note'::regclass, 'sync_outbox_mutation'::regclass, "
            "'sync_outbox_batch'::regclass])");
    }

    // The notes as the write ticks leave them: sent, each with its insert accepted and waiting for
    // its echo, in batches of kPerBatch.
    void seed(bool analyze_before) {
        seed_context();
        if (analyze_before) analyze();
        std::vector<std::string> ids, hashes;
        for (int i = 0; i < kNotes; ++i) {
            ids.push_back(note_id(i));
            hashes.push_back(sync_row_pk_hash(ids.back()));
        }
        sql("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) SELECT id::uuid, $2::uuid, 0, 0, "
            "'note' FROM unnest($1::text[]) AS id",
            {sql_text_array_literal(ids), kContext});
        sql("UPDATE canvas_note SET sent_to_server = true");
        sql("INSERT INTO sync_outbox_batch (client_batch_id, user_id, request_hash, request_json, status, sent_at) "
            "SELECT 'b-' || b, $1::uuid, 'h', '{}'::jsonb, 'acked', now() FROM generate_series(0, $2::int - 1) AS b",
            {kUser, std::to_string(kNotes / kPerBatch)});
        sql("INSERT INTO sync_outbox_mutation (client_mutation_id, client_batch_id, user_id, table_key, op, pk_json, "
            "pk_hash, status, accepted_at, created_at, updated_at) SELECT 'm-' || (n - 1), 'b-' || ((n - 1) / $4::int), "
            "$1::uuid, 'canvas_note', 'insert', jsonb_build_object('id', id), hash, 'accepted_waiting_echo', now(), "
            "now() - interval '1 minute', now() FROM unnest($2::text[], $3::text[]) WITH ORDINALITY AS r(id, hash, n)",
            {kUser, sql_text_array_literal(ids), sql_text_array_literal(hashes), std::to_string(kPerBatch)});
        if (!analyze_before) analyze();
    }

    struct Settled {
        std::map<std::string, std::int64_t> reads; // entries and rows read of each table
        std::int64_t echoed = 0, waiting = 0, batches_echoed = 0, notes_applied = 0;
        std::int64_t batch_mark_reads = 0; // of the outbox, marking one batch still waiting as echoed
    };

    // Applies the echoes of the first kEchoed notes as the apply does for a set of rows, counting
    // what the transaction reads of each table.
    Settled settle() {
        constexpr const char* kReadsSql =
            "SELECT c.relname::text AS name, pg_stat_get_xact_tuples_returned(c.oid) + coalesce((SELECT "
            "sum(pg_stat_get_xact_tuples_returned(i.indexrelid)) FROM pg_index i WHERE i.indrelid = c.oid), 0)::bigint "
            "AS reads FROM pg_class c WHERE c.oid = ANY(ARRAY['canvas_note'::regclass, 'sync_outbox_mutation'::regclass, "
            "'sync_outbox_batch'::regclass])";
        auto result = db_state_call<Settled>(*state_, DbWorkerRequestKind::mutation, [&](DbWorkerSession& s) -> Result<Settled> {
            auto tx = TRY(DbTransaction::begin(s.connection()));
            TRY(sync_sql_set_local(*tx, kSettingSyncing, true));
            const auto* table = sync_table_definition("canvas_note");
            if (!table) return fail("no table");
            std::map<std::string, std::int64_t> before;
            for (const auto& r : TRY(tx->db_query(kReadsSql, {}))) before[r["name"]] = r["reads"].get<std::int64_t>();
            const std::string user = kUser; // the batch keeps a reference
            ShapeRowBatch batch(*tx, user, *table);
            std::vector<std::string> ids;
            std::vector<std::pair<std::string, std::string>> named;
            for (int i = 0; i < kEchoed; ++i) {
                ids.push_back(note_id(i));
                named.emplace_back(note_id(i), mutation_id(i));
            }
            TRY(batch.load_local_rows(ids));
            TRY(batch.load_echoes(named));
            for (int i = 0; i < kEchoed; ++i) {
                auto local = TRY(batch.local_row(note_id(i)));
                if (!local) return fail("local note not found");
                auto echo = TRY(batch.echo(note_id(i), mutation_id(i)));
                if (!echo || !echo->latest) return fail("echo not recognised");
                auto row = note_row(note_id(i), "note", "2026-06-01T00:00:00Z");
                row["last_client_mutation_id"] = mutation_id(i);
                TRY(batch.write_echo(row, true, *echo));
            }
            TRY(batch.flush());
            Settled out;
            std::map<std::string, std::int64_t> after;
            for (const auto& r : TRY(tx->db_query(kReadsSql, {}))) {
                after[r["name"]] = r["reads"].get<std::int64_t>();
                out.reads[r["name"]] = after[r["name"]] - before[r["name"]];
            }
            TRY(mark_batch_echoed(*tx, user, "b-" + std::to_string(kEchoed / kPerBatch)));
            for (const auto& r : TRY(tx->db_query(kReadsSql, {})))
                if (r["name"] == "sync_outbox_mutation")
                    out.batch_mark_reads = r["reads"].get<std::int64_t>() - after["sync_outbox_mutation"];
            const auto counts = TRY(tx->db_query(
                "SELECT count(*) FILTER (WHERE status = 'echoed') AS echoed, count(*) FILTER (WHERE status = "
                "'accepted_waiting_echo') AS waiting, (SELECT count(*) FROM sync_outbox_batch WHERE status = 'echoed') "
                "AS batches, (SELECT count(*) FROM canvas_note WHERE updated_at = '2026-06-01T00:00:00Z') AS applied FROM sync_outbox_mutation"));
            out.echoed = counts.at(0)["echoed"].get<std::int64_t>();
            out.waiting = counts.at(0)["waiting"].get<std::int64_t>();
            out.batches_echoed = counts.at(0)["batches"].get<std::int64_t>();
            out.notes_applied = counts.at(0)["applied"].get<std::int64_t>();
            TRY(tx->rollback());
            return out;
        });
        EXPECT_TRUE(result) << (result ? "" : result.error().render());
        return result ? std::move(*result) : Settled{};
    }
};

struct StatisticsCase {
    const char* name;
    bool analyze_before; // the statistics taken before the notes were written
};
void PrintTo(const StatisticsCase& c, std::ostream* os) { *os << c.name; }

class EchoKeyedReadsOf : public EchoKeyedReads, public ::testing::WithParamInterface<StatisticsCase> {};

TEST_P(EchoKeyedReadsOf, AResponsesEchoesReadTheirRowsByKey) {
    seed(GetParam().analyze_before);
    const auto settled = settle();
    EXPECT_EQ(settled.echoed, kEchoed);
    EXPECT_EQ(settled.waiting, kNotes - kEchoed);
    EXPECT_EQ(settled.batches_echoed, kEchoed / kPerBatch) << "the batch still waiting stays as it was";
    EXPECT_EQ(settled.notes_applied, kEchoed);
    ASSERT_EQ(settled.reads.size(), 3u);
    // A few entries a row for each of the statements that reads the table (an updated row's index
    // entries counted with its older version's), far below one read of the table.
    for (const auto& [name, reads] : settled.reads) {
        EXPECT_GT(reads, 0) << name;
        EXPECT_LT(reads, 20 * kEchoed) << name << " read " << reads << " entries for " << kEchoed << " echoes";
    }
    // A batch's mark reads that batch's mutations, not the user's.
    EXPECT_GT(settled.batch_mark_reads, 0);
    EXPECT_LT(settled.batch_mark_reads, 5 * kPerBatch);
}

INSTANTIATE_TEST_SUITE_P(Statistics, EchoKeyedReadsOf,
                         ::testing::Values(StatisticsCase{"fresh", false}, StatisticsCase{"of_an_empty_workspace", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace merivane::db::test
