/*
 * Exercises the SQL helpers beneath the mutations: existence checks, wrapped database errors, the
 * partial update builder, placeholder lists and the activation stamp. Most tests pass a recording
 * executor to the helper, so they can check the statements sent as well as the results. Those
 * transactions are dropped without a commit, so only rows written outside them last. The
 * activation test is the exception: it commits, because it reads the stamps afterwards.
 */
#include <gtest/gtest.h>

#include "mutation_fixture.hpp"
#include "plugins/db/mutations/statements.hpp"

namespace merivane::db {
namespace {

using test::MutationTest;

class Statements : public MutationTest {
protected:
    // Runs `body` in a transaction that is rolled back afterwards; its statements are added to `statements`.
    template <class F>
    auto in_tx(F body) {
        // No commit follows, so the transaction is undone when `tx` goes out of scope.
        auto tx = MUST(DbTransaction::begin(*db_));
        test::RecordingExecutor recording(*tx);
        auto out = body(recording);
        // Copied out before `recording` is destroyed, and appended, so the list runs over all
        // in_tx calls of one test.
        statements.insert(statements.end(), recording.statements.begin(), recording.statements.end());
        return out;
    }
    std::vector<test::RecordingExecutor::Statement> statements;
};

TEST_F(Statements, OwnershipIsReadInsideEachStatement) {
    const auto anonymous = context("Anon");
    const auto deleted = context("Gone");
    q("UPDATE context SET deleted = true WHERE id = $1::uuid", {deleted});
    const auto theirs = owned_context(test::kUserA);
    const auto a = app(theirs);
    // The id alone is passed in and no user. The statement has to find the signed-in user itself,
    // which is why the same call gives different answers after each sign_in.
    auto exists = [&](const std::string& id) { return in_tx([&](DbSqlExecutor& tx) { return MUST(db_exists(tx, id)); }); };
    auto app_exists = [&](const std::string& id) {
        return in_tx([&](DbSqlExecutor& tx) { return MUST(db_canvas_app_exists(tx, id)); });
    };
    auto app_in = [&](const std::string& ctx, const std::string& id) {
        return in_tx([&](DbSqlExecutor& tx) { return MUST(db_context_canvas_app_exists(tx, ctx, id)); });
    };

    EXPECT_TRUE(exists(anonymous)) << "nobody signed in: contexts without a user";
    EXPECT_FALSE(exists(theirs));
    EXPECT_FALSE(exists(deleted));
    EXPECT_FALSE(app_exists(a));
    sign_in(test::kUserA);
    EXPECT_FALSE(exists(anonymous));
    EXPECT_TRUE(exists(theirs));
    EXPECT_TRUE(app_exists(a));
    EXPECT_TRUE(app_in(theirs, a));
    EXPECT_FALSE(app_in(anonymous, a));
    sign_in(test::kUserB);
    EXPECT_FALSE(exists(theirs)) << "another user's context behaves like a missing one";
    EXPECT_FALSE(app_exists(a));
    // Four checks with nobody signed in, five as kUserA and two as kUserB make 11, so each helper
    // sends exactly one statement. An ownership check made in a query of its own would raise the
    // count.
    ASSERT_EQ(statements.size(), 11u);
    for (const auto& s : statements) EXPECT_NE(s.sql.find("FROM app_state WHERE id = 1"), std::string::npos) << s.sql;
}

TEST_F(Statements, DatabaseFailuresKeepTheirCause) {
    // The failed Result is returned rather than unwrapped with MUST. Each failure gets its own
    // transaction, since PostgreSQL refuses further statements in one that has already failed.
    auto r = in_tx([](DbSqlExecutor& tx) { return db_exists(tx, "not-a-uuid"); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "failed to query embedded DB existence");
    // The outer message is the helper's fixed text; the server's own complaint about the uuid is
    // kept as the cause.
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_NE(r.error().cause()->message().find("uuid"), std::string::npos) << r.error().render();
    auto w = in_tx([](DbSqlExecutor& tx) { return db_execute_mutation_sql(tx, "UPDATE nowhere SET x = 1", {}); });
    ASSERT_FALSE(w.has_value());
    EXPECT_TRUE(w.error().render().starts_with("failed to execute embedded DB mutation SQL: "));
    auto s = in_tx([](DbSqlExecutor& tx) { return db_query_string_value(tx, "SELECT 1/0 AS v", {}); });
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().render().starts_with("failed to query embedded DB string value: "));
    // SQL NULL is an empty optional, not an error.
    EXPECT_EQ(in_tx([](DbSqlExecutor& tx) { return MUST(db_query_string_value(tx, "SELECT NULL::text AS v", {})); }),
              std::nullopt);
    // The integer 1 is not a boolean, so the flag reads as false instead of failing.
    EXPECT_FALSE(in_tx([](DbSqlExecutor& tx) { return MUST(db_query_flag(tx, "SELECT 1 AS v", {})); }));
}

TEST_F(Statements, PartialUpdateStatementAndPlaceholders) {
    const auto c = context();
    const bool ran = in_tx([&](DbSqlExecutor& tx) {
        SqlUpdateSet set;
        sql_update_set_push(set, "title", "New");
        sql_update_set_push(set, "color", "#445566");
        // The id takes the number after the last column value: two columns use $1 and $2, so the
        // id is $3.
        MUST(db_update_entity_columns(tx, "context", set, c));
        MUST(db_update_entity_columns(tx, "context", SqlUpdateSet{}, c));
        return true;
    });
    ASSERT_TRUE(ran);
    ASSERT_EQ(statements.size(), 1u) << "an empty set runs nothing";
    EXPECT_EQ(statements[0].sql, "UPDATE context SET title = $1, color = $2 WHERE id = $3::uuid AND deleted = false");
    EXPECT_EQ(statements[0].params, (std::vector<Json>{"New", "#445566", c}));

    // The arguments are the first number and the count: 2 and 3 give $2 to $4. A count of 0 gives
    // an empty text.
    EXPECT_EQ(sql_uuid_placeholder_list(2, 3), "$2::uuid, $3::uuid, $4::uuid");
    EXPECT_EQ(sql_uuid_placeholder_list(1, 0), "");
    // Here a half-open index range follows the base number: base 1 with indexes 0 to 3 gives $1,
    // $2 and $3, and an empty range such as 2 to 2 gives none.
    EXPECT_EQ(sql_uuid_placeholders(1, 0, 3), (std::vector<std::string>{"$1::uuid", "$2::uuid", "$3::uuid"}));
    EXPECT_TRUE(sql_uuid_placeholders(1, 2, 2).empty());
    // Numbering starts at $2 here, which leaves $1 free for another value.
    EXPECT_EQ(sql_param_placeholders(0, 2), (std::vector<std::string>{"$2::uuid", "$3::uuid"}));
}

TEST_F(Statements, LastActivationNeverMovesBackwards) {
    const auto c = context();
    const auto future = app(c, "Future");
    const auto past = app(c, "Past");
    // One stamp lies ahead of the clock and one behind it, so a plain overwrite with now() would
    // move the first one back.
    q("UPDATE canvas_app SET last_activated_at = now() + interval '1 day' WHERE id = $1::uuid", {future});
    q("UPDATE canvas_app SET last_activated_at = now() - interval '1 day' WHERE id = $1::uuid", {past});
    const auto stamp = [&](const std::string& id) {
        return one("SELECT last_activated_at::text AS t FROM canvas_app WHERE id = $1::uuid", {id})["t"];
    };
    const auto future_before = stamp(future);
    const auto past_before = stamp(past);
    auto tx = MUST(DbTransaction::begin(*db_));
    // The last id has no row; touching it must still succeed.
    for (const auto& id : {future, past, std::string("00000000-0000-4000-8000-000000000000")})
        MUST(touch_canvas_app_last_activated(*tx, id));
    MUST(tx->commit());
    EXPECT_EQ(stamp(future), future_before);
    EXPECT_NE(stamp(past), past_before);
}

} // namespace
} // namespace merivane::db
