#include "plugins/db/worker/sql_executor.hpp"

#include <gtest/gtest.h>

#include "db_test_server.hpp"

namespace merivane::db {
namespace {

class SqlExecutor : public ::testing::Test {
protected:
    void SetUp() override { conn_ = test::fresh_database(); }
    std::unique_ptr<PgConnection> conn_;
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
