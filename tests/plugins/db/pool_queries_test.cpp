/*
 * Runs the live pool queries against a database with the schema: the changes query, which marks a
 * pool's rows as inserts, and the snapshot query, which answers the app state row without a mark.
 * The tests insert rows, then ask for a pool by name with an optional id, read as a context, read
 * as an owner or ignored, depending on the pool. The signed-in user is kept in the app_state row,
 * so sign_in changes what later queries return.
 */
#include <gtest/gtest.h>

#include "plugins/db/live/pool_queries.hpp"
#include "schema_fixture.hpp"

namespace merivane::db {
namespace {

// Names ending in .byContext need a context id. The others do not, and statisticsConsent and
// userTutorialState read the id as an owner instead. pool.appState is absent because it belongs to
// the snapshot query.
const std::vector<std::string> kChangePools = {
    "pool.context", "pool.cefProfile", "pool.aiAgent", "pool.llmProvider", "pool.imageCache", "pool.messengerChat",
    "pool.statisticsConsent", "pool.userTutorialState", "pool.canvasApp.byContext", "pool.canvasNote.byContext",
    "pool.canvasFile.byContext", "pool.canvasGroup.byContext", "pool.canvasSplit.byContext",
    "pool.messengerAddedChat.byContext", "pool.fileBrowserLink.byContext", "pool.fileBrowserTrashEntry.byContext",
    "pool.aiChat.byContext", "pool.aiChatMessage.byContext", "pool.stage.byContext", "pool.contextRuntime.byContext",
    "pool.fileBrowserNavigation.byContext"};

class PoolQueries : public test::SchemaTest {
protected:
    void SetUp() override {
        SchemaTest::SetUp();
        sql_ = std::make_unique<ConnectionExecutor>(*db_);
    }
    Result<std::vector<types::events::DbLiveRow>> changes(const std::string& name, std::optional<std::string> context_id = std::nullopt) {
        return db_live_pool_changes_query(*sql_, name, context_id);
    }
    // Folds success and failure into one string so a table of cases can expect either; success is
    // "ok".
    std::string error(const std::string& name, std::optional<std::string> context_id = std::nullopt) {
        auto r = changes(name, context_id);
        return r ? "ok" : r.error().render();
    }
    // Later queries read the signed-in user from this row, so the same executor serves before and
    // after a sign-in.
    void sign_in(const Json& user) { q("UPDATE app_state SET last_authenticated_user_id = $1::uuid WHERE id = 1", {user}); }

    std::unique_ptr<ConnectionExecutor> sql_;
};

TEST_F(PoolQueries, EveryChangePoolRunsOnTheSchemaAndMarksItsRowsAsInserts) {
    const auto ctx = context();
    app(ctx);
    note(ctx);
    // The stage takes the context's own id as its key, which is how the byContext query finds it.
    q("INSERT INTO stage (id, relative_x, relative_y, scale) VALUES ($1::uuid, 0, 0, 1)", {ctx});
    for (const auto& name : kChangePools) {
        // These two would read ctx as an owner id; without an id they ask for the anonymous
        // owner's rows.
        const bool owner_scoped = name == "pool.statisticsConsent" || name == "pool.userTutorialState";
        auto rows = changes(name, owner_scoped ? std::nullopt : std::optional<std::string>(ctx));
        ASSERT_TRUE(rows.has_value()) << name << ": " << rows.error().render();
        for (const auto& row : *rows) {
            EXPECT_EQ(row.at("__op__").value, "INSERT") << name;
            EXPECT_FALSE(row.contains("__source__")) << name;
        }
    }
    auto apps = MUST(changes("pool.canvasApp.byContext", ctx));
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].at("context_id").value, ctx);
    EXPECT_TRUE(apps[0].at("position_x").value.is_number_float());
    EXPECT_EQ(MUST(changes("pool.stage.byContext", ctx)).size(), 1u);
    EXPECT_EQ(MUST(changes("pool.context")).size(), 1u);
}

TEST_F(PoolQueries, NamesAndScopesAreCheckedBeforeAnyQuery) {
    struct Case {
        std::string name;
        std::optional<std::string> context_id;
        std::string error;
    };
    const std::string some = "00000000-0000-4000-8000-000000000001";
    // Names match exactly: another letter case or a trailing space makes them unknown. An empty id
    // counts as missing for a context pool, while an owner pool accepts no id but refuses an empty
    // one. pool.context ignores the id, so even not-a-uuid passes.
    const std::vector<Case> cases = {
        {"pool.appState", std::nullopt, "unknown DB pool changes subscription: pool.appState"},
        {"pool.Context", std::nullopt, "unknown DB pool changes subscription: pool.Context"},
        {"pool.context ", std::nullopt, "unknown DB pool changes subscription: pool.context "},
        {"pool.canvasApp.byContext", std::nullopt, "contextId is required for scoped DB subscription"},
        {"pool.canvasApp.byContext", "", "contextId is required for scoped DB subscription"},
        {"pool.stage.byContext", "", "contextId is required for scoped DB subscription"},
        {"pool.userTutorialState", "", "contextId must not be empty for owner-scoped DB subscription"},
        {"pool.context", "not-a-uuid", "ok"},
        {"pool.canvasApp.byContext", some, "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(error(c.name, c.context_id), c.error) << c.name;
    // A non-empty id passes the scope check whatever its form, so this failure comes from the
    // database's uuid conversion. Only the prefix and the word uuid are compared, as the rest is
    // the server's wording.
    auto bad = error("pool.canvasNote.byContext", "not-a-uuid");
    EXPECT_TRUE(bad.starts_with("failed to query embedded DB live snapshot: ")) << bad;
    EXPECT_NE(bad.find("uuid"), std::string::npos) << bad;

    auto snapshot = db_live_pool_snapshot_query(*sql_, "pool.context");
    ASSERT_FALSE(snapshot.has_value());
    EXPECT_EQ(snapshot.error().render(), "unknown DB pool snapshot subscription: pool.context");
}

TEST_F(PoolQueries, ContextScopedPoolsAnswerOnlyALiveContextOfTheSignedInUser) {
    const auto live = context("Live"), removed = context("Removed"), foreign = context("Foreign");
    // Each context gets one app, so an answer of 0 below comes from the scope and not from a
    // missing row.
    for (const auto& c : {live, removed, foreign}) app(c);
    q("UPDATE context SET deleted = true WHERE id = $1::uuid", {removed});
    const std::string stranger = "00000000-0000-4000-8000-0000000000aa";
    const auto profile = one("INSERT INTO cef_profile (name, user_id) VALUES ('Theirs', $1::uuid) RETURNING id::text AS id",
                             {stranger})["id"];
    q("UPDATE context SET user_id = $1::uuid, cef_profile_id = $2::uuid WHERE id = $3::uuid", {stranger, profile, foreign});
    EXPECT_EQ(MUST(changes("pool.canvasApp.byContext", live)).size(), 1u);
    EXPECT_EQ(MUST(changes("pool.canvasApp.byContext", removed)).size(), 0u);
    EXPECT_EQ(MUST(changes("pool.canvasApp.byContext", foreign)).size(), 0u);
    EXPECT_EQ(MUST(changes("pool.canvasApp.byContext", "00000000-0000-4000-8000-000000000009")).size(), 0u);
    EXPECT_EQ(MUST(changes("pool.context", foreign)), MUST(changes("pool.context"))) << "contextId is ignored";
    EXPECT_EQ(MUST(changes("pool.context")).size(), 1u) << "neither the removed nor the foreign context";
}

TEST_F(PoolQueries, OwnerScopedPoolsAnswerOnlyTheSignedInOwner) {
    const std::string user = "00000000-0000-4000-8000-0000000000bb", other = "00000000-0000-4000-8000-0000000000cc";
    auto tutorial = [&](const Json& owner, const std::string& key) {
        q("INSERT INTO user_tutorial_state (id, user_id, state_key, completed_revision) "
          "VALUES (gen_random_uuid(), $1::uuid, $2, 1)",
          {owner, "step:" + key});
    };
    // b-user goes in before a-user, so the a-user, b-user order expected below is not the order of
    // insertion.
    tutorial(nullptr, "anon");
    tutorial(user, "b-user");
    tutorial(user, "a-user");
    tutorial(other, "other");
    auto keys = [&](std::optional<std::string> owner) {
        std::vector<std::string> out;
        // substr(5) cuts the "step:" that tutorial adds: "step:a-user" gives "a-user".
        for (const auto& row : MUST(changes("pool.userTutorialState", owner)))
            out.push_back(row.at("state_key").value.get<std::string>().substr(5));
        return out;
    };
    EXPECT_EQ(keys(std::nullopt), std::vector<std::string>{"anon"});
    EXPECT_TRUE(keys(user).empty()) << "not signed in as that user";
    sign_in(user);
    EXPECT_TRUE(keys(std::nullopt).empty()) << "the anonymous owner is not the signed-in one";
    EXPECT_EQ(keys(user), (std::vector<std::string>{"a-user", "b-user"}));
    EXPECT_TRUE(keys(other).empty());
}

TEST_F(PoolQueries, SnapshotPoolAnswersTheAppStateRowWithoutOp) {
    const auto ctx = context();
    q("UPDATE app_state SET active_context_id = $1::uuid WHERE id = 1", {ctx});
    auto rows = MUST(db_live_pool_snapshot_query(*sql_, "pool.appState"));
    ASSERT_EQ(rows.size(), 1u);
    // The exact text fixes the fields, their order and the absence of __op__; the user is null
    // because this test does not sign in.
    EXPECT_EQ(wire::to_text(rows[0]), R"({"active_context_id":")" + ctx + R"(","last_authenticated_user_id":null})");
}

} // namespace
} // namespace merivane::db
