/*
 * Tests the context mutations: creating, updating, archiving, switching and leaving contexts,
 * their browser profile, runtime view, stage position and search history. Tests put rows into the
 * wanted state by mutation or direct SQL, run one mutation, and read the context, app_state and
 * context_runtime tables back. The active context is kept in app_state, apart from the contexts,
 * so switching and leaving are checked there. Times are moved into the past in the database, so
 * the rules on absence are tested without waiting.
 */
#include <gtest/gtest.h>

#include "mutation_fixture.hpp"

namespace merivane::db {
namespace {

using test::kUserA;
using test::kUserB;

constexpr const char* kCtxId = "00000000-0000-4000-8000-00000000c001";

// The readers fetch a fixed set of columns with ids cast to text, so a whole row can be compared
// with one Json object.
class ContextMutations : public test::MutationTest {
protected:
    Json row(const std::string& id) {
        return one("SELECT title, description, color, archived, user_id::text AS user_id FROM context WHERE id = $1::uuid",
                   {id});
    }
    // Null means that no context is active.
    Json active() { return one("SELECT active_context_id::text AS a FROM app_state")["a"]; }
    // Moves the last visit back by the database's own clock, the one that now() in the checks
    // reads as well.
    void visited_hours_ago(const std::string& id, int hours) {
        q("UPDATE context SET last_visit_at = now() - make_interval(hours => $2) WHERE id = $1::uuid", {id, hours});
    }
    // Upserts because a context may not have a runtime row yet. On an existing row just the mute
    // flag changes.
    void muted(const std::string& id) {
        q("INSERT INTO context_runtime (id, notifications_muted) VALUES ($1::uuid, true) "
          "ON CONFLICT (id) DO UPDATE SET notifications_muted = true",
          {id});
    }
    bool is_muted(const std::string& id) {
        return one("SELECT notifications_muted AS m FROM context_runtime WHERE id = $1::uuid", {id})["m"];
    }
    Json runtime(const std::string& id) {
        return one("SELECT active_split_id::text AS split, active_solo_app_id::text AS solo, active_solo_side AS side, "
                   "notifications_muted AS muted FROM context_runtime WHERE id = $1::uuid",
                   {id});
    }
};

TEST_F(ContextMutations, CreateResolvesTheProfileFirstAndFillsDefaults) {
    ASSERT_EQ(run("context.create", {{"id", kCtxId}, {"title", "Work"}, {"color", "#112233"}}), "");
    // Signed out and without a description: the owner is null, and the description is an empty
    // string, not null.
    EXPECT_EQ(row(kCtxId), (Json{{"archived", false}, {"color", "#112233"}, {"description", ""}, {"title", "Work"}, {"user_id", nullptr}}));
    EXPECT_EQ(one("SELECT cef_profile_id::text AS p FROM context WHERE id = $1::uuid", {kCtxId})["p"], default_profile());

    const auto foreign = one("INSERT INTO cef_profile (name, user_id) VALUES ('X', $1::uuid) RETURNING id::text AS id", {kUserB})["id"];
    // The id is empty too, but the profile error wins, so the profile is resolved before the id is
    // checked.
    EXPECT_EQ(run("context.create", {{"id", ""}, {"title", "T"}, {"color", "#112233"}, {"cefProfileId", foreign}}),
              "cef_profile.owner_mismatch");
    EXPECT_EQ(run("context.create", {{"id", "00000000-0000-4000-8000-00000000c002"}, {"title", ""}, {"color", "#112233"}}),
              "title must be a non-empty string");
    // Signed in without a profile yet: a default is created for the user, and rolled back with a failing insert.
    sign_in(kUserA);
    // kCtxId was taken by the first create, so this insert fails after the user's default profile
    // has been made.
    EXPECT_TRUE(run("context.create", {{"id", kCtxId}, {"title", "Dup"}, {"color", "#112233"}})
                    .starts_with("failed to execute embedded DB mutation SQL: "));
    EXPECT_TRUE(q("SELECT 1 FROM cef_profile WHERE user_id = $1::uuid", {kUserA}).empty());
    ASSERT_EQ(run("context.create", {{"id", "00000000-0000-4000-8000-00000000c003"}, {"title", "Mine"}, {"color", "#112233"}}), "");
    // The owner comes from the signed-in user, as the arguments hold no user id.
    EXPECT_EQ(row("00000000-0000-4000-8000-00000000c003")["user_id"], kUserA);
}

TEST_F(ContextMutations, ForeignContextsAreMissingButRemovalSucceedsQuietly) {
    const auto theirs = owned_context(kUserB);
    const std::string missing = "context " + theirs + " is missing or unavailable";
    EXPECT_EQ(run("context.update", {{"id", theirs}, {"title", "X"}}), missing);
    EXPECT_EQ(run("context.archive", {{"id", theirs}}), missing);
    EXPECT_EQ(run("context.leaveContext", {{"contextId", theirs}}), missing);
    EXPECT_EQ(run("stage.upsert", {{"id", theirs}, {"relativeX", 1}, {"relativeY", 2}, {"scale", 1}}), missing);
    // Removing a context of another owner reports success but changes nothing. The next two checks
    // prove that the row is still there and not marked as deleted.
    EXPECT_EQ(run("context.remove", {{"id", theirs}}), "");
    EXPECT_EQ(row(theirs)["title"], "Theirs");
    EXPECT_FALSE(q("SELECT deleted FROM context WHERE id = $1::uuid", {theirs})[0]["deleted"].get<bool>());
}

TEST_F(ContextMutations, UpdateChangesOnlyWhatIsGiven) {
    const auto c = context();
    ASSERT_EQ(run("context.update", {{"id", c}}), "");
    EXPECT_TRUE(last_statements.size() == 1) << "only the owner check ran";
    // A title or color may be left out, but not given as empty.
    EXPECT_EQ(run("context.update", {{"id", c}, {"title", ""}}), "title must be a non-empty string");
    EXPECT_EQ(run("context.update", {{"id", c}, {"color", ""}}), "color must be a non-empty string");
    ASSERT_EQ(run("context.update", {{"id", c}, {"description", "d"}}), "");
    // For the description an empty string is a real value that clears the "d" set before, so being
    // given and being empty are kept apart.
    ASSERT_EQ(run("context.update", {{"id", c}, {"description", ""}, {"title", "New"}}), "");
    EXPECT_EQ(row(c)["description"], "");
    EXPECT_EQ(row(c)["title"], "New");
}

TEST_F(ContextMutations, UnarchiveAndSwitchUnmuteOnlyAfterEightHoursAway) {
    // Nine and seven hours lie on either side of the eight-hour limit. The nine-hour case also
    // shows that archiving doesn't renew the last visit, or the context would stay muted.
    for (const auto& [hours, stays_muted] : std::vector<std::pair<int, bool>>{{9, false}, {7, true}}) {
        const auto c = context(fmt::format("H{}", hours));
        muted(c);
        visited_hours_ago(c, hours);
        ASSERT_EQ(run("context.archive", {{"id", c}}), "");
        ASSERT_EQ(run("context.unarchive", {{"id", c}}), "");
        EXPECT_EQ(is_muted(c), stays_muted) << hours;
        EXPECT_EQ(row(c)["archived"], false);
    }
    const auto from = context("From");
    const auto to = context("To");
    muted(to);
    visited_hours_ago(to, 9);
    // Both contexts start with an old visit, so the checks below can tell which of them the switch
    // stamped.
    visited_hours_ago(from, 9);
    ASSERT_EQ(run("context.switchActive", {{"fromContextId", from}, {"toContextId", to}}), "");
    EXPECT_EQ(active(), to);
    EXPECT_FALSE(is_muted(to));
    EXPECT_EQ(one("SELECT last_visit_at > now() - INTERVAL '1 minute' AS fresh FROM context WHERE id = $1::uuid", {from})["fresh"], true)
        << "the context left is stamped";
    // The context entered keeps its old time, nine hours ago. The visit time marks when a context
    // was last left.
    EXPECT_EQ(one("SELECT last_visit_at > now() - INTERVAL '1 minute' AS fresh FROM context WHERE id = $1::uuid", {to})["fresh"], false);
}

TEST_F(ContextMutations, SwitchAndLeaveKeepTheActiveContextConsistent) {
    const auto a = context("A");
    const auto b = context("B");
    // The row is gone when the switch is tried, and the refused switch has to leave a as the
    // active context.
    q("DELETE FROM context WHERE id = $1::uuid", {b});
    q("UPDATE app_state SET active_context_id = $1::uuid", {a});
    EXPECT_EQ(run("context.switchActive", {{"fromContextId", a}, {"toContextId", b}}), "context " + b + " is missing or unavailable");
    EXPECT_EQ(active(), a);
    const auto c = context("C");
    // The context switched from needn't exist, while a missing target is refused, as just shown.
    EXPECT_EQ(run("context.switchActive", {{"fromContextId", "00000000-0000-4000-8000-00000000dead"}, {"toContextId", c}}), "");
    EXPECT_EQ(active(), c);
    ASSERT_EQ(run("context.leaveContext", {{"contextId", a}}), "") << "another context than the active one";
    // The active context was c, yet leaving a clears the active id all the same.
    EXPECT_TRUE(active().is_null());
}

TEST_F(ContextMutations, ProfileSwitchRefusesTheActiveContext) {
    const auto a = context("A");
    const auto b = context("B");
    const auto work = one("INSERT INTO cef_profile (name) VALUES ('Work') RETURNING id::text AS id")["id"];
    q("UPDATE app_state SET active_context_id = $1::uuid", {a});
    // This mutation is run as a typed request, not by name with Json. The profile of a context
    // can't change while that context is active.
    EXPECT_EQ(run(MutationRequest(SwitchContextCefProfileMutation{a, work})), "cef_profile.context_active");
    EXPECT_EQ(run(MutationRequest(SwitchContextCefProfileMutation{b, ""})), "cefProfileId must be a non-empty string");
    ASSERT_EQ(run(MutationRequest(SwitchContextCefProfileMutation{b, work})), "");
    EXPECT_EQ(one("SELECT cef_profile_id::text AS p FROM context WHERE id = $1::uuid", {b})["p"], work);
}

// Walks the runtime view through solo, split and nothing. Setting one kind clears the columns of
// the other, and the mute flag in the same row has to survive every step.
TEST_F(ContextMutations, RuntimeViewIsASplitOrASoloAppOrNothing) {
    const auto c = context();
    const auto left = app(c, "L");
    const auto right = app(c, "R");
    const auto s = split(c, left, right);
    muted(c);
    const std::string changed = "canvasSplit " + s + " is missing, unavailable, or its members changed";
    EXPECT_EQ(run("contextRuntime.activateSplit", {{"contextId", c}, {"splitId", s}, {"leftAppId", left}, {"rightAppId", left}}), changed);
    // The right pair on swapped sides is refused as well: left and right are compared by position.
    // One text covers a missing split and changed members.
    EXPECT_EQ(run("contextRuntime.activateSplit", {{"contextId", c}, {"splitId", s}, {"leftAppId", right}, {"rightAppId", left}}), changed);
    ASSERT_EQ(run("contextRuntime.activateSolo", {{"contextId", c}, {"appId", left}, {"side", "left"}}), "");
    EXPECT_EQ(runtime(c), (Json{{"muted", true}, {"side", "left"}, {"solo", left}, {"split", nullptr}}));
    ASSERT_EQ(run("contextRuntime.activateSplit", {{"contextId", c}, {"splitId", s}, {"leftAppId", left}, {"rightAppId", right}}), "");
    EXPECT_EQ(runtime(c), (Json{{"muted", true}, {"side", nullptr}, {"solo", nullptr}, {"split", s}}));
    ASSERT_EQ(run("contextRuntime.clearActive", {{"contextId", c}}), "");
    EXPECT_EQ(runtime(c), (Json{{"muted", true}, {"side", nullptr}, {"solo", nullptr}, {"split", nullptr}}));

    const auto other = context("Other");
    // The app exists in the first context, and a solo app has to be in the context that shows it.
    EXPECT_EQ(run("contextRuntime.activateSolo", {{"contextId", other}, {"appId", left}, {"side", "fullscreen"}}),
              "canvasApp " + left + " is missing or unavailable in context " + other);
    ASSERT_EQ(run("contextRuntime.setNotificationsMuted", {{"contextId", other}, {"muted", true}}), "");
    EXPECT_EQ(runtime(other), (Json{{"muted", true}, {"side", nullptr}, {"solo", nullptr}, {"split", nullptr}}));
    // A malformed id fails in the owner check's own query, hence a database error instead of the
    // "missing" text.
    EXPECT_TRUE(run("contextRuntime.clearActive", {{"contextId", "nope"}}).starts_with("failed to check context owner scope: "));
}

TEST_F(ContextMutations, StageAndSearchHistory) {
    const auto c = context();
    ASSERT_EQ(run("stage.upsert", {{"id", c}, {"relativeX", 1}, {"relativeY", 2}, {"scale", 3}}), "");
    // The second call with the same id overwrites position and scale, since a context has one
    // stage row.
    ASSERT_EQ(run("stage.upsert", {{"id", c}, {"relativeX", 4}, {"relativeY", 5}, {"scale", 0.5}}), "");
    EXPECT_EQ(one("SELECT relative_x AS x, relative_y AS y, scale FROM stage WHERE id = $1::uuid", {c}),
              (Json{{"scale", 0.5}, {"x", 4.0}, {"y", 5.0}}));

    const std::string letters(600, 'q');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  word \u3000", "word"},
        {letters, std::string(500, 'q')},
        {std::string(499, 'a') + "\u00e9\u00e9", std::string(499, 'a') + "\u00e9"},
    };
    int n = 0;
    for (const auto& [given, stored] : cases) {
        // Two digits with a leading zero keep the UUID at its full length: 0 gives an id ending in
        // 500, and 2 one ending in 502.
        const std::string id = fmt::format("00000000-0000-4000-8000-0000000005{:02}", n++);
        ASSERT_EQ(run("searchHistory.record", {{"id", id}, {"contextId", c}, {"query", given}}), "");
        EXPECT_EQ(one("SELECT query FROM search_query_history WHERE id = $1::uuid", {id})["query"], stored);
    }
    // Blank queries fail before the context is looked at.
    EXPECT_EQ(run("searchHistory.record", {{"id", "00000000-0000-4000-8000-000000000599"}, {"contextId", "nope"}, {"query", " \t "}}),
              "query must be a non-empty string");
    EXPECT_EQ(run("searchHistory.record", {{"id", ""}, {"contextId", c}, {"query", "x"}}), "id must be a non-empty string");
}

} // namespace
} // namespace merivane::db
