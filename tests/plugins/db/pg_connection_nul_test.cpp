#include "plugins/db/engine/pg_connection.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "db_test_server.hpp"

// A text parameter holding a NUL byte is refused by every command that takes parameters, before
// anything reaches the server; libpq alone would send it cut short at the NUL.
namespace merivane::db {
namespace {

using namespace std::string_literals;

struct NulCommand {
    const char* name;
    std::function<Result<Rows>(PgConnection&, const std::string& sql, const std::vector<Json>& params)> run;
};

void PrintTo(const NulCommand& command, std::ostream* os) { *os << command.name; }

const NulCommand kNulCommands[] = {
    {"query", [](PgConnection& c, const std::string& sql, const std::vector<Json>& p) { return c.query(sql, p); }},
    {"query_prepared",
     [](PgConnection& c, const std::string& sql, const std::vector<Json>& p) { return c.query_prepared(sql, p); }},
    {"send_prepared",
     [](PgConnection& c, const std::string& sql, const std::vector<Json>& p) -> Result<Rows> {
         TRY(c.send_prepared(sql, p));
         return c.receive();
     }},
    {"query_isolated",
     [](PgConnection& c, const std::string& sql, const std::vector<Json>& p) {
         return c.query_isolated(sql, p, ResultLimits{});
     }},
    {"pipeline",
     [](PgConnection& c, const std::string& sql, const std::vector<Json>& p) -> Result<Rows> {
         auto rows = TRY(c.pipeline({PgStep{"SELECT 1 AS before"}, PgStep{sql, p}, PgStep{"SELECT $1::int AS after", {2}}}));
         return std::move(rows.at(1));
     }},
};

class PgConnectionNul : public ::testing::TestWithParam<NulCommand> {
protected:
    void SetUp() override {
        conn_ = test::fresh_database();
        MUST(conn_->exec_script("CREATE TABLE kept (label text, v text)"));
    }
    std::unique_ptr<PgConnection> conn_;
};

TEST_P(PgConnectionNul, TextHoldingNulIsRefusedBeforeTheStatementRuns) {
    const auto& command = GetParam();
    // The written row would read back cut at the NUL; a read-only command shows the cut text.
    const std::string sql = command.name == std::string("query_isolated")
                                ? "SELECT $1::text AS label, $2::text AS v"
                                : "INSERT INTO kept (label, v) VALUES ($1, $2) RETURNING label, v";
    auto refused = command.run(*conn_, sql, {"first", "before\0after"s});
    ASSERT_FALSE(refused.has_value()) << Json(*refused).dump() << " came back";
    EXPECT_EQ(refused.error().render(),
              "parameter $2 holds a NUL character (U+0000), which a database text cannot hold");
    EXPECT_EQ(MUST(conn_->query("SELECT count(*) AS n FROM kept"))[0]["n"], 0) << "nothing written";

    // The connection is as it was: the same command with clean texts runs.
    ASSERT_TRUE(conn_->is_open());
    auto rows = MUST(command.run(*conn_, sql, {"second", "before after"}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (Json{{"label", "second"}, {"v", "before after"}}));
}

TEST_P(PgConnectionNul, NulInsideJsonTravelsAsItsEscapeAndIsNotRefused) {
    const auto& command = GetParam();
    // Objects and arrays go as JSON text, where the NUL is the six characters \u0000.
    auto rows = MUST(command.run(*conn_, "SELECT $1::json AS j, $2::text AS t", {Json{{"k", "a\0b"s}}, "a"}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["j"]["k"], "a\0b"s) << "arrives whole";
    auto refused = command.run(*conn_, "SELECT $1::json AS j, $2::text AS t", {Json{{"k", "a\0b"s}}, "a\0b"s});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().render().starts_with("parameter $2 holds a NUL")) << refused.error().render();
}

// Beside the refusal, every kind of parameter reaches the server as given: short and long texts
// (taken where they are), numbers, a flag, SQL NULL and a JSON object (given texts of their own).
TEST_P(PgConnectionNul, EveryKindOfParameterArrivesAsGiven) {
    const auto& command = GetParam();
    const std::string long_text(300, 'L');
    auto rows = MUST(command.run(*conn_,
                                 "SELECT $1::text AS a, $2::text AS b, $3::float8 AS c, $4::int8 AS d, $5::bool AS e, "
                                 "$6::text AS f, $7::jsonb AS g, $8::text AS h",
                                 {"s", long_text, 0.25, std::int64_t{-7}, true, nullptr, Json{{"k", "v"}}, ""}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (Json{{"a", "s"}, {"b", long_text}, {"c", 0.25}, {"d", -7}, {"e", true}, {"f", nullptr},
                             {"g", Json{{"k", "v"}}}, {"h", ""}}));
}

INSTANTIATE_TEST_SUITE_P(EveryCommandWithParameters, PgConnectionNul, ::testing::ValuesIn(kNulCommands),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace merivane::db
