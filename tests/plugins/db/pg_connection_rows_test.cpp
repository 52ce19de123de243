#include "plugins/db/engine/pg_connection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "db_test_server.hpp"

// Every way a statement's rows come back gives each row its columns in byte-wise name order,
// whatever the select list's order, with one member per name: of a name given twice, the later
// column's value.
namespace merivane::db {
namespace {

struct RowsCommand {
    const char* name;
    std::function<Result<Rows>(PgConnection&, const std::string& sql)> run;
};

void PrintTo(const RowsCommand& command, std::ostream* os) { *os << command.name; }

const RowsCommand kRowsCommands[] = {
    {"query", [](PgConnection& c, const std::string& sql) { return c.query(sql, {}); }},
    {"query_prepared", [](PgConnection& c, const std::string& sql) { return c.query_prepared(sql, {}); }},
    {"send_prepared",
     [](PgConnection& c, const std::string& sql) -> Result<Rows> {
         TRY(c.send_prepared(sql, {}));
         return c.receive();
     }},
    {"query_isolated", [](PgConnection& c, const std::string& sql) { return c.query_isolated(sql, {}, ResultLimits{}); }},
    {"pipeline",
     [](PgConnection& c, const std::string& sql) -> Result<Rows> {
         auto rows = TRY(c.pipeline({PgStep{"SELECT 1 AS before"}, PgStep{sql}}));
         return std::move(rows.at(1));
     }},
};

class PgConnectionRows : public ::testing::TestWithParam<RowsCommand> {
protected:
    void SetUp() override { conn_ = test::fresh_database(); }
    std::unique_ptr<PgConnection> conn_;
};

std::vector<std::string> keys_of(const Json& row) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : row.items()) keys.push_back(key);
    return keys;
}

TEST_P(PgConnectionRows, ColumnsComeInNameOrderOncePerName) {
    const auto& command = GetParam();
    auto rows = MUST(command.run(*conn_,
                                 "SELECT * FROM (VALUES (1, 'x', true, 10, 'late'), (2, 'y', false, 20, 'later')) "
                                 "AS t(zeta, \"Beta\", alpha, dup, dup2) CROSS JOIN LATERAL (SELECT t.dup2 AS dup) AS d "
                                 "ORDER BY zeta"));
    ASSERT_EQ(rows.size(), 2u);
    const std::vector<std::string> expected = {"Beta", "alpha", "dup", "dup2", "zeta"};
    for (const auto& row : rows) EXPECT_EQ(keys_of(row), expected) << row.dump();
    EXPECT_EQ(rows[0], (Json{{"Beta", "x"}, {"alpha", true}, {"dup", "late"}, {"dup2", "late"}, {"zeta", 1}}));
    EXPECT_EQ(rows[1]["dup"], "later") << "the later column of a name given twice";
    EXPECT_EQ(rows[1]["zeta"], 2);
}

// More columns than a short select list, in reverse name order, one name given three times.
TEST_P(PgConnectionRows, AWideSelectListComesInNameOrderWithTheLastOfAName) {
    const auto& command = GetParam();
    std::string sql = "SELECT 'first' AS c07";
    for (int i = 40; i >= 1; --i) sql += fmt::format(", {} AS c{:02}", i, i);
    sql += ", 'third' AS c07";
    auto rows = MUST(command.run(*conn_, sql));
    ASSERT_EQ(rows.size(), 1u);
    std::vector<std::string> expected;
    for (int i = 1; i <= 40; ++i) expected.push_back(fmt::format("c{:02}", i));
    EXPECT_EQ(keys_of(rows[0]), expected);
    EXPECT_EQ(rows[0]["c07"], "third");
    EXPECT_EQ(rows[0]["c08"], 8);
    EXPECT_EQ(rows[0]["c40"], 40);
}

TEST_P(PgConnectionRows, ARowlessResultAndNullsKeepTheirShape) {
    const auto& command = GetParam();
    EXPECT_TRUE(MUST(command.run(*conn_, "SELECT 1 AS a WHERE false")).empty());
    auto rows = MUST(command.run(*conn_, "SELECT NULL::text AS b, NULL::int AS a"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (Json{{"a", nullptr}, {"b", nullptr}}));
    EXPECT_EQ(keys_of(rows[0]), (std::vector<std::string>{"a", "b"}));
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, PgConnectionRows, ::testing::ValuesIn(kRowsCommands),
                         [](const auto& info) { return std::string(info.param.name); });

// What a command's own statement notifies reaches the connection's listener by the time the
// command returns; another session's notification, sent while the connection is idle, comes with
// the connection's next command, whichever it is.
TEST(PgConnectionNotifications, AStatementsOwnAndAnotherSessionsReachTheListener) {
    std::string name;
    auto conn = test::fresh_database(&name);
    auto other = MUST(test::shared_server().host().connect(name));
    // The committing commands: a read-only one is rolled back, and its notifications with it.
    const std::string_view committing[] = {"query", "query_prepared", "send_prepared", "pipeline"};
    std::vector<std::string> heard;
    MUST(conn->listen("merivane_rows_test", [&](const std::string& payload) { heard.push_back(payload); }));
    for (const auto& command : kRowsCommands) {
        if (std::find(std::begin(committing), std::end(committing), command.name) == std::end(committing)) continue;
        heard.clear();
        MUST(command.run(*conn, fmt::format("SELECT pg_notify('merivane_rows_test', '{}') AS sent", command.name)));
        EXPECT_EQ(heard, std::vector<std::string>{command.name});
        heard.clear();
        MUST(other->query("SELECT pg_notify('merivane_rows_test', 'other') AS sent", {}));
        EXPECT_TRUE(heard.empty()) << "heard with no command of its own";
        MUST(command.run(*conn, "SELECT 1 AS next"));
        EXPECT_EQ(heard, std::vector<std::string>{"other"}) << command.name;
    }
}

} // namespace
} // namespace merivane::db
