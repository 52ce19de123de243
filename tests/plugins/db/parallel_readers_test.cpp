/*
 * Tests a pool of three read-only connections that runs a list of statements side by side and
 * returns their rows in statement order. The tests tell connections apart by the server process id
 * each one reports. A separate owner connection creates the database and ends server processes
 * when a test needs that. Statement settings, failures and lost connections are each followed by
 * another call, to show that the pool still serves.
 */
#include <gtest/gtest.h>

#include <set>

#include "db_test_server.hpp"
#include "plugins/db/worker/parallel_readers.hpp"

namespace merivane::db {
namespace {

class ParallelReadersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come first: it fills in `database_`, which the readers' endpoint is built from.
        owner_ = test::fresh_migrated_database(&database_);
        readers_ = std::make_unique<ParallelReaders>(test::shared_server().host().endpoint(database_), 3);
    }
    // The same statement n times, each reporting the process that ran it. The parameter shows that
    // values are sent along too.
    static std::vector<SqlStatement> backends(std::size_t n) {
        return std::vector<SqlStatement>(n, SqlStatement{"SELECT pg_backend_pid() AS pid, $1::int AS n", {7}});
    }
    // A set, so its size is the number of different processes: fewer than the statements sent
    // means that some shared a connection.
    static std::set<int> pids(const std::vector<Rows>& parts) {
        std::set<int> out;
        for (const auto& rows : parts) out.insert(rows.at(0)["pid"].get<int>());
        return out;
    }

    std::string database_;
    std::unique_ptr<PgConnection> owner_;
    std::unique_ptr<ParallelReaders> readers_;
};

TEST_F(ParallelReadersTest, EachStatementRunsInAServerProcessOfItsOwnInStatementOrder) {
    auto parts = MUST(readers_->query_all({{"SELECT 1 AS n", {}}, {"SELECT $1::text AS t", {"two"}}, {"SELECT 3 AS n", {}}}));
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].at(0)["n"], 1);
    EXPECT_EQ(parts[1].at(0)["t"], "two");
    EXPECT_EQ(parts[2].at(0)["n"], 3);
    const auto first = pids(MUST(readers_->query_all(backends(3))));
    EXPECT_EQ(first.size(), 3u);
    EXPECT_FALSE(first.contains(owner_->backend_pid()));
    EXPECT_EQ(pids(MUST(readers_->query_all(backends(3)))), first); // kept open between calls
    // Four statements for three connections fail the call; they are not queued.
    EXPECT_FALSE(readers_->query_all(backends(4)));
}

TEST_F(ParallelReadersTest, AFailedStatementFailsTheCallAndTheConnectionsServeTheNext) {
    // The failing statement stands between two good ones, and the next call needs all three
    // connections, so none may be left with an unread result.
    auto failed = readers_->query_all({{"SELECT 1 AS n", {}}, {"SELECT * FROM no_such_table", {}}, {"SELECT 3 AS n", {}}});
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().render().find("no_such_table"), std::string::npos);
    EXPECT_EQ(MUST(readers_->query_all(backends(3))).size(), 3u);
}

TEST_F(ParallelReadersTest, NothingIsWrittenThroughThem) {
    auto written = readers_->query_all({{"CREATE TABLE parallel_probe (n int)", {}}});
    ASSERT_FALSE(written);
    // PostgreSQL itself refuses the write, as the words of its message show.
    EXPECT_NE(written.error().render().find("read-only transaction"), std::string::npos);
}

TEST_F(ParallelReadersTest, StatementsRunUnderTheirOwnSettingsAndOthersUnderTheStartupOnes) {
    const SqlStatement shown{"SELECT current_setting('work_mem') AS mem, current_setting('default_transaction_read_only') "
                             "AS ro, pg_backend_pid() AS pid",
                             {}};
    SqlStatement small = shown;
    small.settings = "SET work_mem = '1234kB'";
    const auto plain = MUST(readers_->query_all({shown, shown}));
    // Only the first statement brings settings, so its neighbour must still show the startup
    // value.
    auto set = MUST(readers_->query_all({small, shown}));
    EXPECT_EQ(set[0].at(0)["mem"], "1234kB");
    EXPECT_EQ(set[0].at(0)["ro"], "on");
    EXPECT_EQ(set[1].at(0)["mem"], plain[1].at(0)["mem"]);
    set = MUST(readers_->query_all({small, small}));
    EXPECT_EQ(set[0].at(0)["mem"], "1234kB");
    EXPECT_EQ(set[1].at(0)["mem"], "1234kB");
    // Run without settings on the same two connections, to show that the value set before did not
    // stay behind.
    auto back = MUST(readers_->query_all({shown, shown}));
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back[i].at(0)["mem"], plain[i].at(0)["mem"]);
        EXPECT_EQ(back[i].at(0)["ro"], "on");
        EXPECT_EQ(back[i].at(0)["pid"], plain[i].at(0)["pid"]); // the same connections throughout
    }
    // If the startup value were 1234kB too, the comparisons above would prove nothing.
    EXPECT_NE(plain[0].at(0)["mem"], "1234kB");
    // Settings that fail fail the call; the connection serves the next.
    SqlStatement bad = shown;
    bad.settings = "SET no_such_setting_at_all = 1";
    EXPECT_FALSE(readers_->query_all({bad}));
    EXPECT_EQ(MUST(readers_->query_all({shown}))[0].at(0)["mem"], plain[0].at(0)["mem"]);
}

TEST_F(ParallelReadersTest, AConnectionWhoseServerProcessEndedIsOpenedAgain) {
    const auto before = pids(MUST(readers_->query_all(backends(2))));
    // pg_terminate_backend only signals the process and does not wait for its end, so the links
    // may break a moment later.
    for (int pid : before) MUST(owner_->query("SELECT pg_terminate_backend($1::int)", {pid}));
    // The first use after the end may find the link not yet broken; the one after it is served.
    (void)readers_->query_all(backends(2));
    const auto after = pids(MUST(readers_->query_all(backends(2))));
    EXPECT_EQ(after.size(), 2u);
    // New process ids show that the connections were opened again.
    for (int pid : after) EXPECT_FALSE(before.contains(pid));
}

} // namespace
} // namespace merivane::db
