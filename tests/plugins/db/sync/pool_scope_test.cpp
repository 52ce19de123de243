/*
 * Checks which rows the live pool queries return, and how they fail, when one database holds
 * contexts, profiles, notes and consents of different owners. SetUp writes those rows before each
 * test, count() runs one pool query on the database worker and reduces the answer to a row count
 * or an error, and sign_out() clears the stored user. A parameter table pairs a pool and an id
 * with the number of rows the current user may see. The closing test covers a deleted context and
 * the error texts.
 */
#include "sync_fixture.hpp"

#include "plugins/db/live/pool_queries.hpp"

namespace merivane::db::test {
namespace {

constexpr const char* kScopeOtherContext = "81818181-0000-4000-8000-000000000001";
constexpr const char* kScopeAnonContext = "81818181-0000-4000-8000-000000000002";
constexpr const char* kScopeOtherProfile = "81818181-0000-4000-8000-000000000003";
constexpr const char* kScopeAnonProfile = "81818181-0000-4000-8000-000000000004";

// Pools read on a database with the user's context, another user's and an anonymous one.
class PoolScopeTest : public SyncDbTest {
protected:
    void SetUp() override {
        SyncDbTest::SetUp();
        seed_context();
        // The third argument false makes the setting last for the session instead of the
        // transaction, so it covers the separate inserts below and has to be set back at the end.
        // Profiles go in before the contexts that refer to them.
        sql("SELECT set_config('electric.bypass_triggers', 'true', false)");
        sql("INSERT INTO cef_profile (id, user_id, name, is_default) VALUES ($1::uuid, $2::uuid, 'O', false), "
            "($3::uuid, NULL, 'N', false)",
            {kScopeOtherProfile, kOtherUser, kScopeAnonProfile});
        sql("INSERT INTO context (id, user_id, cef_profile_id, title, color) VALUES ($1::uuid, $2::uuid, $3::uuid, 'O', "
            "'#112233'), ($4::uuid, NULL, $5::uuid, 'N', '#112233')",
            {kScopeOtherContext, kOtherUser, kScopeOtherProfile, kScopeAnonContext, kScopeAnonProfile});
        // The anonymous context gets no child rows here. A stage and a runtime take the context's
        // id as their own, so ON CONFLICT tolerates one that is already there, while a note gets a
        // random id.
        for (const auto* ctx : {kContext, kScopeOtherContext}) {
            sql("INSERT INTO stage (id, relative_x, relative_y, scale) VALUES ($1::uuid, 0, 0, 1) ON CONFLICT DO NOTHING", {ctx});
            sql("INSERT INTO context_runtime (id) VALUES ($1::uuid) ON CONFLICT DO NOTHING", {ctx});
            sql("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES (gen_random_uuid(), "
                "$1::uuid, 0, 0, 'n')",
                {ctx});
        }
        // One consent has no user and one belongs to kUser. kOtherUser has none.
        sql("INSERT INTO statistics_consent (id, user_id, granted) VALUES (gen_random_uuid(), NULL, true), "
            "(gen_random_uuid(), $1::uuid, false)",
            {kUser});
        sql("SELECT set_config('electric.bypass_triggers', 'false', false)");
    }
    // Hands a failed query on as an error, so that a test can compare its text. On success every
    // row must carry __op__; a row without it fails the test but does not stop the count.
    Result<std::size_t> count(const std::string& name, std::optional<std::string> context_id = std::nullopt) {
        auto rows = db_state_call<std::vector<types::events::DbLiveRow>>(
            *state_, DbWorkerRequestKind::pool_changes_subscription,
            [&](DbWorkerSession& s) { return db_live_pool_changes_query(s.executor(), name, context_id); });
        if (!rows) return fail(rows.error());
        for (const auto& row : *rows) EXPECT_TRUE(row.contains("__op__")) << name;
        return rows->size();
    }
    void sign_out() { sql("UPDATE app_state SET last_authenticated_user_id = NULL WHERE id = 1"); }
};

// The context_id goes to the query unchanged. For the consent pool the table below puts a user id
// in it.
struct ScopeCase {
    const char* name;
    const char* pool;
    std::optional<std::string> context_id;
    bool signed_out;
    std::size_t rows;
};
void PrintTo(const ScopeCase& c, std::ostream* os) { *os << c.name; }

class PoolScopeCaseTest : public PoolScopeTest, public ::testing::WithParamInterface<ScopeCase> {};

TEST_P(PoolScopeCaseTest, AnswersOnlyWhatTheCurrentUserOwns) {
    if (GetParam().signed_out) sign_out();
    EXPECT_EQ(MUST(count(GetParam().pool, GetParam().context_id)), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PoolScopeCaseTest,
    ::testing::Values(ScopeCase{"own_notes", "pool.canvasNote.byContext", kContext, false, 1},
                      ScopeCase{"other_users_notes", "pool.canvasNote.byContext", kScopeOtherContext, false, 0},
                      ScopeCase{"other_users_stage", "pool.stage.byContext", kScopeOtherContext, false, 0},
                      ScopeCase{"own_runtime", "pool.contextRuntime.byContext", kContext, false, 1},
                      ScopeCase{"contexts_signed_in", "pool.context", std::nullopt, false, 1},
                      ScopeCase{"contexts_signed_out", "pool.context", std::nullopt, true, 1},
                      ScopeCase{"anonymous_consent_signed_out", "pool.statisticsConsent", std::nullopt, true, 1},
                      ScopeCase{"anonymous_consent_signed_in", "pool.statisticsConsent", std::nullopt, false, 0},
                      ScopeCase{"own_consent", "pool.statisticsConsent", kUser, false, 1},
                      ScopeCase{"other_users_consent", "pool.statisticsConsent", kOtherUser, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PoolScopeTest, ADeletedContextHidesItsRowsAndUnknownNamesFail) {
    sql("SELECT set_config('electric.bypass_triggers', 'true', false)");
    // The statement names only the context, so the zeros below have to come from the queries
    // looking at the context's deleted flag, not from missing child rows.
    sql("UPDATE context SET deleted = true WHERE id = $1::uuid", {kContext});
    sql("SELECT set_config('electric.bypass_triggers', 'false', false)");
    for (const char* pool : {"pool.canvasNote.byContext", "pool.stage.byContext", "pool.contextRuntime.byContext"})
        EXPECT_EQ(MUST(count(pool, kContext)), 0u) << pool;
    EXPECT_EQ(count("pool.canvasApp").error().render(), "unknown DB pool changes subscription: pool.canvasApp");
    // An empty id is an error of its own, unlike an absent one, which the table above uses for the
    // anonymous consent.
    EXPECT_EQ(count("pool.statisticsConsent", "").error().render(),
              "contextId must not be empty for owner-scoped DB subscription");
    // This id is not a UUID. Only the prefix is compared, which leaves the detail after it free to
    // vary.
    EXPECT_TRUE(count("pool.stage.byContext", "nope").error().render().starts_with("failed to query embedded DB live snapshot: "));
}

} // namespace
} // namespace merivane::db::test
