#include "plugins/db/worker/sql_executor.hpp"

#include <gtest/gtest.h>

#include "db_test_server.hpp"

namespace merivane::db {
namespace {

class SqlExecutor : public ::testing::Test {
protected:
    void SetUp() override { conn_ = test::fresh_database(&name_); }
    // A second session on the same database.
    std::unique_ptr<PgConnection> other_session() { return MUST(test::shared_server().host().connect(name_)); }
    std::unique_ptr<PgConnection> conn_;
    std::string name_;
};

TEST_F(SqlExecutor, SingleValueReadersLookAtTheFirstKeyInSortedOrder) {
    ConnectionExecutor sql(*conn_);
    struct Case {
        const char* query;
        std::optional<std::string> text;
        bool boolean;
    };
    const Case cases[] = {
        {"SELECT 'z' AS zeta, 'a' AS alpha", "a", false},
        {"SELECT true AS zeta, 1 AS alpha", std::nullopt, false},
        {"SELECT 1 AS zeta, true AS alpha", std::nullopt, true},
        {"SELECT NULL::text AS value", std::nullopt, false},
        {"SELECT 'true' AS value", "true", false},
        {"SELECT 1 AS value WHERE false", std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MUST(sql.db_query_optional_text(c.query)), c.text) << c.query;
        EXPECT_EQ(MUST(sql.db_query_bool(c.query)), c.boolean) << c.query;
    }
    EXPECT_EQ(MUST(sql.db_query_optional_row("SELECT 1 AS value WHERE false")), std::nullopt);
    auto row = MUST(sql.db_query_optional_row("SELECT 2 AS b, 'x' AS a"));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->begin().key(), "a");
    EXPECT_TRUE(MUST(sql.db_query("CREATE TABLE t (v int)")).empty());
    EXPECT_TRUE(MUST(sql.db_query("INSERT INTO t VALUES (1), (2)")).empty()) << "no RETURNING: no rows";
}

TEST_F(SqlExecutor, ValuesRoundTripAsParametersAndTypedColumns) {
    ConnectionExecutor sql(*conn_);
    auto row = MUST(sql.db_query_optional_row(
        "SELECT $1::text AS t, $2::int8 AS i, $3::float8 AS f, $4::bool AS b, $5::text IS NULL AS n, "
        "$6::jsonb AS j, $7::text AS injected",
        {"it's", std::int64_t{-42}, 1.5, true, nullptr, Json{{"k", Json::array({1, 2})}}, "'); DROP TABLE x; --"}));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(*row, Json::parse(R"({"b":true,"f":1.5,"i":-42,"injected":"'); DROP TABLE x; --","j":{"k":[1,2]},"n":true,"t":"it's"})"));
}

TEST_F(SqlExecutor, TransactionSettingsEndWithTheTransactionAndClosedTransactionsRefuseWork) {
    for (const bool commit : {true, false}) {
        auto tx = MUST(DbTransaction::begin(*conn_));
        MUST(tx->db_set_local_config("merivane.pool_change_batch_id", "b1"));
        EXPECT_EQ(MUST(tx->db_query_optional_text("SELECT current_setting('merivane.pool_change_batch_id', true) AS v")), "b1");
        if (commit) MUST(tx->commit());
        else MUST(tx->rollback());
        auto after = tx->db_query("SELECT 1");
        ASSERT_FALSE(after.has_value());
        EXPECT_EQ(after.error().render(), "transaction is already closed");
        EXPECT_EQ(tx->commit().error().render(), "transaction is already closed");
        ConnectionExecutor sql(*conn_);
        auto value = MUST(sql.db_query_optional_text("SELECT current_setting('merivane.pool_change_batch_id', true) AS v"));
        EXPECT_TRUE(!value || value->empty()) << *value;
    }
    {
        ConnectionExecutor sql(*conn_);
        MUST(sql.db_exec_batch("CREATE TABLE kept (v int)"));
        auto tx = MUST(DbTransaction::begin(*conn_));
        MUST(tx->db_execute("INSERT INTO kept VALUES (1)"));
    } // dropped while open: rolled back
    EXPECT_EQ(MUST(conn_->query("SELECT count(*) AS n FROM kept"))[0]["n"], 0);
}

} // namespace
} // namespace merivane::db

namespace merivane::db {
namespace {

std::int64_t cached_statement_count(PgConnection& conn) {
    auto rows = MUST(conn.query("SELECT count(*)::int8 AS n FROM pg_prepared_statements WHERE NOT from_sql"));
    return rows.at(0).at("n").get<std::int64_t>();
}

TEST_F(SqlExecutor, CachedStatementsArePreparedOnceAndSurviveBeingDroppedByTheServer) {
    ConnectionExecutor sql(*conn_);
    const std::string text = "SELECT $1::int8 * 2 AS doubled";
    for (std::int64_t v : {1, 5, -7})
        EXPECT_EQ(MUST(sql.db_query_cached(text, {v})).at(0).at("doubled"), v * 2);
    EXPECT_EQ(cached_statement_count(*conn_), 1) << "one text, one prepared statement";

    // Dropped behind the cache's back: prepared again on the next call.
    MUST(conn_->exec_script("DEALLOCATE ALL"));
    EXPECT_EQ(MUST(sql.db_query_cached(text, {std::int64_t{4}})).at(0).at("doubled"), 8);

    // A failing statement reports the engine's error and leaves the connection usable.
    auto bad = sql.db_query_cached("SELECT 1 / $1::int AS q", {0});
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().render().find("division by zero"), std::string::npos) << bad.error().render();
    EXPECT_EQ(MUST(sql.db_query_cached("SELECT 1 / $1::int AS q", {1})).at(0).at("q"), 1);
    auto unparsable = sql.db_query_cached("SELEC 1");
    ASSERT_FALSE(unparsable.has_value());
    EXPECT_NE(unparsable.error().render().find("syntax error"), std::string::npos);
}

TEST_F(SqlExecutor, CachedStatementsStayWithinTheBoundAndInsideTransactions) {
    ConnectionExecutor sql(*conn_);
    const auto bound = static_cast<std::int64_t>(PgConnection::kPreparedCacheSize);
    for (std::int64_t i = 0; i < bound + 8; ++i) {
        const std::string text = "SELECT $1::int8 + " + std::to_string(i) + " AS v";
        EXPECT_EQ(MUST(sql.db_query_cached(text, {std::int64_t{1}})).at(0).at("v"), i + 1);
    }
    EXPECT_EQ(cached_statement_count(*conn_), bound);

    // A statement prepared in a transaction that rolls back stays usable after it.
    MUST(conn_->exec_script("CREATE TABLE cached_t (v int)"));
    {
        auto tx = MUST(DbTransaction::begin(*conn_));
        MUST(tx->db_query_cached("INSERT INTO cached_t VALUES ($1::int)", {1}));
        MUST(tx->rollback());
    }
    MUST(sql.db_query_cached("INSERT INTO cached_t VALUES ($1::int)", {2}));
    EXPECT_EQ(MUST(sql.db_query("SELECT array_agg(v)::text AS a FROM cached_t")).at(0).at("a"), "{2}");
}

// A step's text given as a constant is pointed at, and its statement found again by its address:
// two constants of one length stay two statements, a copy of a constant's text is the same one,
// and a constant's statement dropped from the cache or by the server is prepared again.
TEST_F(SqlExecutor, ConstantTextsAreTheirOwnStatementsAsCopiesOfThemAre) {
    static constexpr const char* kDouble = "SELECT $1::int8 * 2 AS v";
    static constexpr const char* kTriple = "SELECT $1::int8 * 3 AS v";
    const auto round = [&](std::int64_t v) {
        auto rows = MUST(conn_->pipeline({PgStep{kDouble, {v}, true}, PgStep{kTriple, {v}, true},
                                          PgStep{std::string(kDouble), {v}, true}, PgStep{kTriple, {v}, true}}));
        std::vector<std::int64_t> out;
        for (const auto& r : rows) out.push_back(r.at(0).at("v").get<std::int64_t>());
        return out;
    };
    for (std::int64_t v : {1, 5, -7}) EXPECT_EQ(round(v), (std::vector<std::int64_t>{2 * v, 3 * v, 2 * v, 3 * v}));
    EXPECT_EQ(cached_statement_count(*conn_), 2);

    ConnectionExecutor sql(*conn_);
    const auto bound = static_cast<std::int64_t>(PgConnection::kPreparedCacheSize);
    for (std::int64_t i = 0; i < bound; ++i)
        MUST(sql.db_query_cached("SELECT $1::int8 + " + std::to_string(i) + " AS v", {std::int64_t{1}}));
    EXPECT_EQ(round(4), (std::vector<std::int64_t>{8, 12, 8, 12})) << "dropped from the cache and prepared again";
    EXPECT_EQ(cached_statement_count(*conn_), bound);

    // Each statement the server dropped fails the step that meets it once.
    MUST(conn_->exec_script("DEALLOCATE ALL"));
    for (const char* text : {kDouble, kTriple}) {
        auto lost = conn_->pipeline({PgStep{text, {std::int64_t{1}}, true}});
        ASSERT_FALSE(lost.has_value()) << text;
        EXPECT_NE(lost.error().render().find("does not exist"), std::string::npos) << lost.error().render();
    }
    EXPECT_EQ(round(2), (std::vector<std::int64_t>{4, 6, 4, 6}));
}

// The statements the session prepared itself, by text, in text order.
std::string session_statements(PgConnection& conn) {
    auto rows = MUST(conn.query("SELECT coalesce(array_agg(statement ORDER BY statement), '{}')::text AS s "
                                "FROM pg_prepared_statements WHERE NOT from_sql"));
    return rows.at(0).at("s").get<std::string>();
}

// A transaction's BEGIN, COMMIT and ROLLBACK are prepared once per session, in the round trip of
// their first use; one the server dropped fails the write that meets it and is prepared again.
TEST_F(SqlExecutor, TransactionEndsArePreparedOnceInTheRoundTripOfTheirFirstUse) {
    MUST(conn_->exec_script("CREATE TABLE ends_t (v int)"));
    const auto write = [&](int v) {
        auto tx = MUST(DbTransaction::begin(*conn_, "BEGIN", true));
        return tx->commit_together({PgStep{"INSERT INTO ends_t VALUES ($1::int)", {v}}});
    };
    for (int v = 1; v <= 3; ++v) {
        const auto before = conn_->round_trips();
        auto out = write(v);
        ASSERT_FALSE(out.error.has_value()) << out.error->render();
        EXPECT_EQ(conn_->round_trips() - before, 1u) << "write " << v;
    }
    EXPECT_EQ(session_statements(*conn_), "{BEGIN,COMMIT}");
    {
        auto tx = MUST(DbTransaction::begin(*conn_, "BEGIN", true));
        MUST(tx->db_query("INSERT INTO ends_t VALUES (9)"));
        MUST(tx->rollback());
    }
    {
        auto tx = MUST(DbTransaction::begin(*conn_));
        MUST(tx->db_query("INSERT INTO ends_t VALUES (4)"));
        MUST(tx->commit());
    }
    EXPECT_EQ(session_statements(*conn_), "{BEGIN,COMMIT,ROLLBACK}");
    EXPECT_EQ(MUST(conn_->query("SELECT array_agg(v ORDER BY v)::text AS a FROM ends_t")).at(0).at("a"), "{1,2,3,4}");

    MUST(conn_->exec_script("DEALLOCATE ALL"));
    auto lost = write(5);
    ASSERT_TRUE(lost.error.has_value());
    EXPECT_NE(lost.error->render().find("does not exist"), std::string::npos) << lost.error->render();
    auto again = write(6);
    ASSERT_FALSE(again.error.has_value()) << again.error->render();
    EXPECT_EQ(MUST(conn_->query("SELECT array_agg(v ORDER BY v)::text AS a FROM ends_t")).at(0).at("a"), "{1,2,3,4,6}");
    EXPECT_EQ(session_statements(*conn_), "{BEGIN,COMMIT,ROLLBACK}") << "the failed write's ROLLBACK prepared it again";
}

} // namespace
} // namespace merivane::db

namespace merivane::db {
namespace {

std::int64_t count_of(PgConnection& conn, const char* table) {
    return MUST(conn.query(std::string("SELECT count(*)::int8 AS n FROM ") + table)).at(0).at("n").get<std::int64_t>();
}

// BEGIN and the batch setting travel with the first statement: they take effect before it, and a
// failing one is that statement's failure, which then does not run.
TEST_F(SqlExecutor, StatementsSentWithTheNextRunBeforeItAndTheirFailureIsItsOwn) {
    MUST(conn_->exec_script("CREATE TABLE sent_t (v int)"));
    auto other = other_session();
    {
        auto tx = MUST(DbTransaction::begin(*conn_, "BEGIN", true));
        MUST(tx->db_set_local_config_with_next("merivane.pool_change_batch_id", "b2", "failed to begin the batch"));
        EXPECT_TRUE(conn_->has_deferred());
        EXPECT_EQ(MUST(tx->db_query_optional_text("SELECT current_setting('merivane.pool_change_batch_id', true) AS v")), "b2");
        EXPECT_FALSE(conn_->has_deferred());
        MUST(tx->db_query_cached("INSERT INTO sent_t VALUES ($1::int)", {1}));
        EXPECT_EQ(count_of(*other, "sent_t"), 0) << "inside the transaction, not committed yet";
        MUST(tx->rollback());
    }
    EXPECT_EQ(count_of(*conn_, "sent_t"), 0);

    auto tx = MUST(DbTransaction::begin(*conn_, "BEGIN", true));
    MUST(tx->db_set_local_config_with_next("no dots here", "x", "failed to begin the batch"));
    auto failed = tx->db_query_cached("INSERT INTO sent_t VALUES ($1::int)", {2});
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().render().starts_with("failed to begin the batch: ")) << failed.error().render();
    MUST(tx->rollback());
    EXPECT_EQ(count_of(*conn_, "sent_t"), 0) << "the statement behind the failed one did not run";
    EXPECT_EQ(MUST(conn_->query_prepared("SELECT $1::int + 1 AS v", {1})).at(0).at("v"), 2) << "usable after";

    // A transaction ended before anything was sent sends its BEGIN with the ROLLBACK.
    auto unused = MUST(DbTransaction::begin(*conn_, "BEGIN", true));
    MUST(unused->rollback());
    EXPECT_FALSE(conn_->has_deferred());
    auto outside = conn_->exec_script("SAVEPOINT probe");
    ASSERT_FALSE(outside.has_value()) << "no transaction is left open";
    EXPECT_NE(outside.error().render().find("transaction blocks"), std::string::npos) << outside.error().render();
}

// The last read and COMMIT in one round trip: its rows when both succeed; a failed read commits
// nothing and leaves the transaction to roll back; a failed COMMIT ends it.
TEST_F(SqlExecutor, ReadThenCommitCommitsOnlyWhenBothSucceed) {
    MUST(conn_->exec_script("CREATE TABLE rc_t (v int UNIQUE DEFERRABLE INITIALLY DEFERRED)"));
    auto other = other_session();
    {
        auto tx = MUST(DbTransaction::begin(*conn_, "BEGIN", true));
        MUST(tx->db_query_cached("INSERT INTO rc_t VALUES ($1::int)", {1}));
        auto rows = MUST(tx->query_cached_then_commit("SELECT count(*)::int8 AS n FROM rc_t"));
        EXPECT_EQ(rows.at(0).at("n"), 1);
        EXPECT_FALSE(tx->is_open());
        EXPECT_EQ(count_of(*other, "rc_t"), 1);
    }
    {
        auto tx = MUST(DbTransaction::begin(*conn_, "BEGIN", true));
        MUST(tx->db_query_cached("INSERT INTO rc_t VALUES ($1::int)", {2}));
        auto bad = tx->query_cached_then_commit("SELECT 1 / $1::int AS q", {0});
        ASSERT_FALSE(bad.has_value());
        EXPECT_NE(bad.error().render().find("division by zero"), std::string::npos) << bad.error().render();
        EXPECT_TRUE(tx->is_open());
        MUST(tx->rollback());
        EXPECT_EQ(count_of(*other, "rc_t"), 1);
    }
    {
        auto tx = MUST(DbTransaction::begin(*conn_, "BEGIN", true));
        MUST(tx->db_query_cached("INSERT INTO rc_t VALUES ($1::int)", {1})); // refused at COMMIT
        auto refused = tx->query_cached_then_commit("SELECT 1 AS v");
        ASSERT_FALSE(refused.has_value());
        EXPECT_NE(refused.error().render().find("duplicate key"), std::string::npos) << refused.error().render();
        EXPECT_FALSE(tx->is_open());
    }
    EXPECT_EQ(count_of(*conn_, "rc_t"), 1);
    EXPECT_EQ(count_of(*other, "rc_t"), 1);
}

// A savepoint sent with its first statement: undoing it keeps what the transaction did before.
TEST_F(SqlExecutor, SavepointSentWithItsFirstStatementRollsBackAlone) {
    MUST(conn_->exec_script("CREATE TABLE sp_t (v int)"));
    auto outer = MUST(DbTransaction::begin(*conn_, "BEGIN", true));
    MUST(outer->db_query_cached("INSERT INTO sp_t VALUES ($1::int)", {1}));
    {
        auto inner = MUST(DbTransaction::savepoint(*conn_));
        MUST(inner->db_query_cached("INSERT INTO sp_t VALUES ($1::int)", {2}));
        ASSERT_FALSE(inner->db_query_cached("SELECT 1 / $1::int AS q", {0}).has_value());
        MUST(inner->rollback());
    }
    {
        auto inner = MUST(DbTransaction::savepoint(*conn_));
        auto rows = MUST(inner->query_cached_then_commit("INSERT INTO sp_t VALUES ($1::int) RETURNING v", {3}));
        EXPECT_EQ(rows.at(0).at("v"), 3);
    }
    MUST(outer->commit());
    EXPECT_EQ(MUST(conn_->query("SELECT array_agg(v ORDER BY v)::text AS a FROM sp_t")).at(0).at("a"), "{1,3}");
}

// A kept savepoint's statements are prepared once per session, in the round trip of their first
// use, the undoing too (first met in a failed transaction); each use still undoes or keeps only
// its own work. A savepoint not kept leaves nothing prepared.
TEST_F(SqlExecutor, KeptSavepointsArePreparedOnceAndStillUndoAlone) {
    MUST(conn_->exec_script("CREATE TABLE kept_t (v int)"));
    MUST(conn_->query_prepared("SELECT 1 / $1::int AS q", {1})); // prepared ahead: each write counts only its trips
    auto outer = MUST(DbTransaction::begin(*conn_, "BEGIN", true));
    MUST(outer->db_query_cached("INSERT INTO kept_t VALUES ($1::int)", {1}));
    {
        auto loose = MUST(DbTransaction::savepoint(*conn_, "loose"));
        MUST(loose->db_query_cached("INSERT INTO kept_t VALUES ($1::int)", {2}));
        MUST(loose->commit());
    }
    const auto savepoint_statements = [&] {
        auto rows = MUST(conn_->query("SELECT coalesce(array_agg(statement ORDER BY statement), '{}')::text AS s "
                                      "FROM pg_prepared_statements WHERE NOT from_sql AND statement LIKE '%SAVEPOINT%'"));
        return rows.at(0).at("s").get<std::string>();
    };
    EXPECT_EQ(savepoint_statements(), "{}");
    const auto write = [&](int v, bool fails) -> std::uint64_t {
        const auto before = conn_->round_trips();
        auto sp = MUST(DbTransaction::savepoint(*conn_, "kept_1", true));
        MUST(sp->db_query_cached("INSERT INTO kept_t VALUES ($1::int)", {v}));
        if (fails) {
            EXPECT_FALSE(sp->db_query_cached("SELECT 1 / $1::int AS q", {0}).has_value());
            MUST(sp->rollback());
        } else {
            sp->commit_with_next();
        }
        return conn_->round_trips() - before;
    };
    EXPECT_EQ(write(3, false), 1u) << "the savepoint travels with the insert";
    EXPECT_EQ(write(4, true), 3u) << "insert (with the release before it), the failed read, the undoing";
    EXPECT_EQ(write(5, false), 1u);
    EXPECT_EQ(write(6, true), 3u);
    MUST(outer->commit());
    EXPECT_EQ(MUST(conn_->query("SELECT array_agg(v ORDER BY v)::text AS a FROM kept_t")).at(0).at("a"), "{1,2,3,5}");
    EXPECT_EQ(savepoint_statements(),
              "{\"RELEASE SAVEPOINT \\\"kept_1\\\"\",\"ROLLBACK TO SAVEPOINT \\\"kept_1\\\"\","
              "\"SAVEPOINT \\\"kept_1\\\"\"}");
}

// Statements carried by a transaction's commands run after each command's own, in its round
// trip: the command sees only its own rows, the carried rows are kept per command, and they are
// current only while nothing ran after them. A carried failure is reported as such; a script
// stops the carrying.
TEST_F(SqlExecutor, CarriedStatementsRunAfterEachCommandAndKeepTheirRowsApart) {
    MUST(conn_->exec_script("CREATE TABLE carry_t (v int)"));
    const PgStep count{"SELECT count(*)::int8 AS n FROM carry_t", {}, true, "failed to count"};
    {
        auto tx = MUST(DbTransaction::begin(*conn_, "BEGIN", true));
        tx->carry({count}, 3);
        MUST(tx->db_query_cached("INSERT INTO carry_t VALUES ($1::int)", {1}));
        auto pair = tx->db_query_cached_together({PgStep{"INSERT INTO carry_t VALUES (2)", {}, true},
                                                  PgStep{"SELECT max(v) AS m FROM carry_t", {}, true}});
        ASSERT_FALSE(pair.error.has_value());
        ASSERT_EQ(pair.rows.size(), 2u) << "the command's own rows only";
        EXPECT_EQ(pair.rows[1].at(0).at("m"), 2);
        EXPECT_EQ(MUST(tx->db_query("SELECT 7 AS seven")), (Rows{Json({{"seven", 7}})}));
        auto carried = tx->end_carry();
        EXPECT_TRUE(carried.current);
        EXPECT_FALSE(carried.error.has_value());
        ASSERT_EQ(carried.runs.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            ASSERT_EQ(carried.runs[i].size(), 1u);
            EXPECT_EQ(carried.runs[i][0].at(0).at("n"), i < 1 ? 1 : 2) << "after command " << i;
        }
        MUST(tx->db_query_cached("INSERT INTO carry_t VALUES (3)"));
        EXPECT_TRUE(tx->end_carry().runs.empty()) << "nothing is carried once ended";
        MUST(tx->rollback());
    }
    {
        // Beyond the count of commands, or after a statement sent with the next, the rows are not current.
        auto tx = MUST(DbTransaction::begin(*conn_, "BEGIN", true));
        tx->carry({count}, 1);
        MUST(tx->db_query_cached("INSERT INTO carry_t VALUES (1)"));
        MUST(tx->db_query_cached("INSERT INTO carry_t VALUES (2)"));
        auto carried = tx->end_carry();
        EXPECT_FALSE(carried.current);
        EXPECT_EQ(carried.runs.size(), 1u);
        tx->carry({count}, 2);
        MUST(tx->db_query_cached("INSERT INTO carry_t VALUES (3)"));
        MUST(tx->db_set_local_config_with_next("merivane.x", "1", "failed to set"));
        EXPECT_FALSE(tx->end_carry().current);
        // A script stops it.
        tx->carry({count}, 2);
        MUST(tx->db_exec_batch("SAVEPOINT s; INSERT INTO carry_t VALUES (4); ROLLBACK TO SAVEPOINT s"));
        MUST(tx->db_query_cached("INSERT INTO carry_t VALUES (5)"));
        carried = tx->end_carry();
        EXPECT_FALSE(carried.current);
        EXPECT_TRUE(carried.runs.empty());
        MUST(tx->rollback());
    }
    {
        // The command's own failure is not a carried one; a carried failure fails the command.
        auto tx = MUST(DbTransaction::begin(*conn_, "BEGIN", true));
        tx->carry({count}, 2);
        ASSERT_FALSE(tx->db_query_cached("SELECT 1 / $1::int AS q", {0}).has_value());
        auto carried = tx->end_carry();
        EXPECT_FALSE(carried.error.has_value());
        EXPECT_TRUE(carried.runs.empty());
        MUST(tx->rollback());

        tx = MUST(DbTransaction::begin(*conn_, "BEGIN", true));
        tx->carry({PgStep{"SELECT 1 / (count(*) - 1) AS q FROM carry_t", {}, true, "failed to divide"}}, 2);
        auto failed = tx->db_query_cached("INSERT INTO carry_t VALUES (1)");
        ASSERT_FALSE(failed.has_value());
        carried = tx->end_carry();
        ASSERT_TRUE(carried.error.has_value());
        EXPECT_TRUE(carried.error->render().starts_with("failed to divide: ")) << carried.error->render();
        EXPECT_NE(carried.error->render().find("division by zero"), std::string::npos);
        MUST(tx->rollback());
    }
    {
        // Steps made when first carried: made once, by the first command, and not at all without one.
        int made = 0;
        const auto make = [&] {
            ++made;
            return std::vector<PgStep>{count};
        };
        auto tx = MUST(DbTransaction::begin(*conn_, "BEGIN", true));
        tx->carry(make, 2);
        auto carried = tx->end_carry();
        EXPECT_EQ(made, 0);
        EXPECT_TRUE(carried.steps.empty());
        EXPECT_TRUE(carried.runs.empty());
        tx->carry(make, 2);
        MUST(tx->db_query_cached("INSERT INTO carry_t VALUES (1)"));
        MUST(tx->db_query_cached("INSERT INTO carry_t VALUES (2)"));
        MUST(tx->db_query_cached("INSERT INTO carry_t VALUES (3)"));
        carried = tx->end_carry();
        EXPECT_EQ(made, 1);
        EXPECT_FALSE(carried.current);
        ASSERT_EQ(carried.runs.size(), 2u);
        EXPECT_EQ(carried.runs[1][0].at(0).at("n"), 2);
        ASSERT_EQ(carried.steps.size(), 1u);
        EXPECT_EQ(carried.steps[0].sql.view(), count.sql.view());
        MUST(tx->rollback());
    }
    EXPECT_EQ(count_of(*conn_, "carry_t"), 0);
    EXPECT_EQ(MUST(conn_->query_prepared("SELECT $1::int + 1 AS v", {1})).at(0).at("v"), 2) << "usable after";
}

// A handler's last statements wait for the end only while nothing else was sent, go out with
// COMMIT in one round trip, and refuse any statement after them.
TEST_F(SqlExecutor, LastStatementsWaitForTheCommitAndRefuseAStatementAfterThem) {
    MUST(conn_->exec_script("CREATE TABLE t (v int CHECK (v > 0))"));
    const std::vector<PgStep> insert_two = {PgStep{"INSERT INTO t VALUES (2)"}}; // not prepared: no round trip of its own
    ConnectionExecutor bare(*conn_);
    EXPECT_FALSE(bare.db_defer_last(insert_two)) << "nothing to end with";
    {
        auto tx = MUST(DbTransaction::begin(*conn_, "BEGIN", true));
        EXPECT_FALSE(tx->db_defer_last(insert_two)) << "not allowed";
        tx->allow_last();
        MUST(tx->db_query("SELECT 1 AS one"));
        EXPECT_FALSE(tx->db_defer_last(insert_two)) << "a statement went before";
        MUST(tx->rollback());
    }
    const auto before = conn_->round_trips();
    auto tx = MUST(DbTransaction::begin(*conn_, "BEGIN", true));
    tx->allow_last();
    ASSERT_TRUE(tx->db_defer_last(insert_two));
    EXPECT_EQ(conn_->round_trips(), before) << "nothing sent yet";
    auto after_last = tx->db_query("SELECT 1 AS one");
    ASSERT_FALSE(after_last.has_value());
    EXPECT_TRUE(tx->last_spoiled());
    auto out = tx->commit_together(tx->take_last());
    ASSERT_FALSE(out.error.has_value()) << out.error->render();
    EXPECT_FALSE(tx->is_open());
    EXPECT_EQ(conn_->round_trips() - before, 1u);
    EXPECT_EQ(MUST(conn_->query("SELECT count(*)::int8 AS n FROM t"))[0]["n"], 1);

    // A failing statement leaves it open to be rolled back; a refused COMMIT ends it.
    auto refused = MUST(DbTransaction::begin(*conn_, "BEGIN", true));
    out = refused->commit_together({PgStep{"INSERT INTO t VALUES (-1)", {}, true}});
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(out.failed_step, 0u);
    EXPECT_TRUE(refused->is_open());
    MUST(refused->rollback());
    MUST(conn_->exec_script("CREATE TABLE u (v int UNIQUE DEFERRABLE INITIALLY DEFERRED)"));
    auto late = MUST(DbTransaction::begin(*conn_, "BEGIN", true));
    out = late->commit_together({PgStep{"INSERT INTO u VALUES (1), (1)", {}, true}});
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(out.failed_step, 1u) << "the COMMIT";
    EXPECT_FALSE(late->is_open());
    EXPECT_EQ(MUST(conn_->query("SELECT count(*)::int8 AS n FROM t"))[0]["n"], 1);
    EXPECT_EQ(MUST(conn_->query("SELECT count(*)::int8 AS n FROM u"))[0]["n"], 0);
}

} // namespace
} // namespace merivane::db
