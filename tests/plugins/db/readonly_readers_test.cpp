/*
 * Tests a pool of connections that run caller-written SQL under the reader role, with a time limit
 * and caps on rows and bytes. The theme is isolation: whatever a statement does to its session
 * must be undone, or the connection replaced, before the next call. The cases therefore send a
 * disruptive statement and then probe the session with harmless ones. A second connection under
 * another role, owner_, looks in from outside where the reader's own session could not prove the
 * point.
 */
#include "plugins/db/worker/readonly_readers.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "db_test_server.hpp"
#include "plugins/db/engine/engine_host.hpp"

namespace merivane::db {
namespace {

using namespace std::chrono_literals;

class ReadonlyReadersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because it creates the database and fills in the name that the pool's
        // endpoint needs.
        owner_ = test::fresh_migrated_database(&database_);
        // The limits are small so that the cases can pass them quickly: half a second, 100 rows
        // and 4096 bytes.
        settings_.statement_timeout = 500ms;
        settings_.limits = ResultLimits{.max_rows = 100, .max_bytes = 4096};
        MUST(readers_.open(test::shared_server().host().endpoint(database_, kReaderRole), settings_));
    }
    void TearDown() override { readers_.close(); }

    // The pool's answer has two layers: the outer one is empty when the pool is closed, the inner
    // one holds the rows or the statement's error. Both failures are folded into one Result here.
    Result<Rows> query(std::string_view sql, const std::vector<Json>& params = {}) {
        auto answered = readers_.query(sql, params);
        if (!answered) return fail("the pool is closed");
        return std::move(*answered);
    }
    // Returns the first value of a single row. JSON objects order their keys by name, so a
    // statement passed here should select one column.
    Json one(std::string_view sql) {
        auto rows = MUST(query(sql));
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? Json() : rows[0].begin().value();
    }

    std::string database_;
    std::unique_ptr<PgConnection> owner_;
    ReadonlySettings settings_;
    ReadonlyReaders readers_;
};

// Statements that leave the protocol or the session in a state of their own: each fails alone
// and the next statement on the pool works (with a single connection, the same one or its
// replacement).
TEST_F(ReadonlyReadersTest, StatementThatDerailsTheSessionFailsAloneAndTheNextWorks) {
    struct Case {
        const char* sql;
        const char* error;
    };
    // The block that prepares a statement and then raises reports its own exception, not the
    // leftover state. For the byte limit each row of 3000 fits alone, but the two together exceed
    // 4096.
    const Case cases[] = {
        {"COPY (SELECT 1) TO STDOUT", "read-only query must return rows"},
        {"", "read-only query is empty"},
        {"PREPARE leftover AS SELECT 1", "read-only query left the session in a state it cannot leave"},
        {"DO $$BEGIN EXECUTE 'PREPARE left_by_do AS SELECT 1'; END$$", "read-only query left the session in a state it cannot leave"},
        {"DO $$BEGIN EXECUTE 'PREPARE left_by_failed_do AS SELECT 1'; RAISE EXCEPTION 'do failed'; END$$", "do failed"},
        {"SELECT set_config('x.y', 'z', false) AS a; PREPARE x AS SELECT 1", "cannot insert multiple commands"},
        {"SELECT x FROM generate_series(1, 101) AS x", "read-only query result exceeds the limit of 100 rows"},
        {"SELECT repeat('x', 3000) AS a UNION ALL SELECT repeat('y', 3000)", "read-only query result exceeds the limit of 4096 bytes"},
        {"SELECT 1/0 AS boom", "division by zero"},
    };
    for (const auto& c : cases) {
        auto r = query(c.sql);
        ASSERT_FALSE(r.has_value()) << c.sql;
        EXPECT_NE(r.error().render().find(c.error), std::string::npos) << c.sql << " -> " << r.error().render();
        // Read several times, so that a session that breaks only on a later use is noticed as
        // well.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(one("SELECT 7 AS seven"), 7) << "after " << c.sql;
    }
    EXPECT_EQ(MUST(query("SELECT x FROM generate_series(1, 100) AS x")).size(), 100u) << "the limit itself is allowed";
}

TEST_F(ReadonlyReadersTest, NothingAStatementDoesToItsSessionSurvivesTheCall) {
    EXPECT_EQ(one("SELECT pg_advisory_lock(42)::text AS locked"), "");
    // Tried from the other connection, because a session that already holds an advisory lock can
    // take it again and would see no conflict. A session-level lock also survives a rollback, so
    // it has to be released explicitly or with the session.
    EXPECT_EQ(MUST(owner_->query("SELECT pg_try_advisory_lock(42) AS free"))[0]["free"], true)
        << "the reader's advisory lock was released";
    // Switches the timeout off for the session. If that lasted, the sleep of 3 seconds would
    // finish instead of being cancelled after 500 ms.
    EXPECT_EQ(one("SELECT set_config('statement_timeout', '0', false) AS t"), "0");
    auto slow = query("SELECT pg_sleep(3)");
    ASSERT_FALSE(slow.has_value()) << "the timeout came back";
    EXPECT_NE(slow.error().render().find("statement timeout"), std::string::npos) << slow.error().render();
    EXPECT_EQ(one("SELECT set_config('pg_trgm.word_similarity_threshold', '0.9', false) AS t"), "0.9");
    // The extension's own default is 0.6, so 0.5 shows that the pool's setting was restored and
    // not merely reset to the server's default.
    EXPECT_EQ(one("SELECT current_setting('pg_trgm.word_similarity_threshold') AS t"), "0.5")
        << "the trigram threshold of the main connection is the session's own";
    EXPECT_EQ(one("SELECT set_config('default_transaction_read_only', 'off', false) AS t"), "off");
    EXPECT_EQ(one("SHOW default_transaction_read_only"), "on");
    EXPECT_TRUE(MUST(query("DECLARE kept CURSOR WITH HOLD FOR SELECT 1 AS one")).empty());
    // The filter drops the unnamed portal in which this very query may run. A WITH HOLD cursor
    // outlives its transaction only if that commits.
    EXPECT_EQ(one("SELECT count(*) AS n FROM pg_cursors WHERE name <> ''"), 0) << "the held cursor went with the rollback";
    // Transaction control is accepted from the caller, and even a COMMIT must leave the next call
    // inside a read-only transaction.
    for (const char* statement : {"BEGIN", "COMMIT", "ROLLBACK", "SAVEPOINT s"}) MUST(query(statement));
    EXPECT_EQ(one("SELECT current_setting('transaction_read_only') AS t"), "on");
    for (const char* leaving : {"PREPARE leftover AS SELECT 1", "DO $$BEGIN EXECUTE 'PREPARE by_do AS SELECT 1'; END$$",
                                "EXPLAIN ANALYZE SELECT 1", "SHOW search_path"}) {
        (void)query(leaving);
        // from_sql is true for statements made with PREPARE and false for those prepared through
        // the protocol, so the pool's own are not counted.
        EXPECT_EQ(one("SELECT count(*) AS n FROM pg_prepared_statements WHERE from_sql"), 0) << leaving;
    }
}

TEST_F(ReadonlyReadersTest, SessionStatementsArePreparedOnceAndAStatementDroppingThemCostsOnlyItsConnection) {
    // The pool prepares its own BEGIN and ROLLBACK through the protocol, one of each per session,
    // even though earlier calls have used them.
    EXPECT_EQ(one("SELECT count(*) AS n FROM pg_prepared_statements WHERE NOT from_sql "
                  "AND statement IN ('BEGIN', 'ROLLBACK')"),
              2);
    // The backend's process ID identifies the session. DEALLOCATE ALL also drops statements
    // prepared through the protocol, which leaves the pool's session without its BEGIN and
    // ROLLBACK.
    const auto pid = one("SELECT pg_backend_pid() AS pid");
    (void)query("DEALLOCATE ALL");
    EXPECT_NE(one("SELECT pg_backend_pid() AS pid"), pid) << "the session that lost them is not reused";
    EXPECT_EQ(one("SELECT current_setting('transaction_read_only') AS t"), "on");
    EXPECT_EQ(one("SELECT count(*) AS n FROM pg_prepared_statements WHERE NOT from_sql AND statement = 'ROLLBACK'"), 1);
}

TEST_F(ReadonlyReadersTest, ConcurrentCallersShareAFewConnections) {
    std::vector<std::future<std::set<std::int64_t>>> callers;
    for (int t = 0; t < 8; ++t)
        callers.push_back(std::async(std::launch::async, [&] {
            std::set<std::int64_t> backends;
            for (int i = 0; i < 20; ++i) {
                // The short sleep keeps each connection occupied, so the eight callers overlap and
                // need more than one.
                auto rows = MUST(query("SELECT pg_backend_pid() AS pid, pg_sleep(0.001)::text AS s"));
                backends.insert(rows[0]["pid"].get<std::int64_t>());
            }
            return backends;
        }));
    std::set<std::int64_t> all;
    for (auto& c : callers) all.merge(c.get());
    // At least two backends means the calls were not run through a single connection; the upper
    // bound is the configured size, however many callers there are.
    EXPECT_GE(all.size(), 2u);
    EXPECT_LE(all.size(), settings_.max_connections);
}

TEST_F(ReadonlyReadersTest, ClosedPoolAnswersNothingAndReopens) {
    EXPECT_EQ(one("SELECT 1 AS one"), 1);
    readers_.close();
    EXPECT_FALSE(readers_.is_open());
    // Asks the pool directly, since query() of the fixture would turn the empty answer into an
    // ordinary error.
    EXPECT_FALSE(readers_.query("SELECT 1 AS one", {}).has_value());
    MUST(readers_.open(test::shared_server().host().endpoint(database_, kReaderRole), settings_));
    EXPECT_EQ(one("SELECT 1 AS one"), 1);
}

} // namespace
} // namespace merivane::db
