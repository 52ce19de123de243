/*
 * Checks how a local delete of a search-history entry treats an insert that may still reach the
 * server. The outbox mutation is added before the SQL DELETE, because its status decides whether
 * the row is only marked deleted or removed. A marked row then has to stay marked and unlisted
 * when the echo of its insert is applied.
 */
#include "plugins/db/commands/write_commands.hpp"
#include "plugins/db/queries/search_history.hpp"
#include "support/json/wire.hpp"
#include "sync_fixture.hpp"

namespace merivane::db::test {
namespace {

constexpr const char* kEntry = "66666666-6666-4666-8666-666666666666";

// A search-history entry deleted locally while the outbox still carries its insert: the table's
// sync key ("search_history") differs from its name, and the delete must find the insert by the key.
class SearchHistoryDeleteTest : public SyncDbTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        SyncDbTest::SetUp();
        seed_context();
        // Recorded as the search box records it.
        auto input = MUST(wire::read_text<types::args::ExecuteMutationInput>(
            Json{{"name", "searchHistory.record"}, {"args", {{"id", kEntry}, {"contextId", kContext}, {"query", "quarterly report"}}}}
                .dump()));
        auto recorded = db_execute_mutation(*state_, std::move(input), [] { return std::optional<std::string>(); });
        ASSERT_TRUE(recorded) << recorded.error().render();
        // The server has not confirmed the entry, so in the tests below the outbox status alone
        // decides how it is deleted.
        ASSERT_EQ(entry()["new"], true);
    }
    Json entry() { return one("SELECT deleted, new FROM search_query_history WHERE id = $1::uuid", {kEntry}); }
    // Goes through the history query instead of the table, so a row that is only marked deleted
    // must not be counted.
    std::size_t listed() {
        auto entries = db_state_call<std::vector<SearchHistoryEntry>>(
            *state_, DbWorkerRequestKind::last_search_history,
            [](DbWorkerSession& s) { return db_query_last_search_history(s.executor(), kContext); });
        EXPECT_TRUE(entries) << (entries ? "" : entries.error().render());
        return entries ? entries->size() : 0;
    }
    static Json echo_row() {
        return Json{{"id", kEntry}, {"context_id", kContext}, {"query", "quarterly report"},
                    {"created_at", "2026-01-03T00:00:00Z"}, {"updated_at", "2026-01-03T00:00:00Z"}, {"deleted", false}};
    }
};

TEST_P(SearchHistoryDeleteTest, EntryDeletedWhileItsInsertIsOnItsWayStaysDeletedAfterTheEcho) {
    outbox("m-insert", "search_history", "insert", kEntry, GetParam());
    sql("DELETE FROM search_query_history WHERE id = $1::uuid", {kEntry});
    EXPECT_EQ(entry()["deleted"], true) << "the server is getting the row: the delete must travel to it";
    EXPECT_EQ(listed(), 0u);

    // The echoed row says deleted = false, so copying it over the local row as it stands would
    // clear the mark.
    applied("search_history", response({upsert(echo_row())}));
    ASSERT_FALSE(entry().is_null());
    EXPECT_EQ(entry()["deleted"], true) << "the echo of the insert must not bring the entry back";
    EXPECT_EQ(listed(), 0u);
}

// In each of these statuses the insert may have reached the server or may yet do so.
INSTANTIATE_TEST_SUITE_P(UnfinishedInsert, SearchHistoryDeleteTest,
                         ::testing::Values("pending_send", "sending", "accepted_waiting_echo", "failed_retryable"));

// Runs without a parameter, so it names its own status and must not call GetParam. A rejected
// insert leaves the server without the row, so there is no delete to send and nothing to keep.
TEST_F(SearchHistoryDeleteTest, EntryWhoseInsertNeverLeftIsDeletedAtOnce) {
    outbox("m-insert", "search_history", "insert", kEntry, "rejected");
    sql("DELETE FROM search_query_history WHERE id = $1::uuid", {kEntry});
    EXPECT_TRUE(entry().is_null());
}

// The delete trigger names each synchronised table by the key its outbox mutations carry.
TEST_F(SearchHistoryDeleteTest, TriggerKnowsTheSyncKeyOfEveryTable) {
    // Walks the whole catalogue, so a table added there is checked too, and a failure prints its
    // name.
    for (const auto& table : sync_table_catalogue())
        EXPECT_EQ(one("SELECT client_sync_table_key($1) AS key", {std::string(table.table)})["key"], std::string(table.key))
            << table.table;
}

} // namespace
} // namespace merivane::db::test
