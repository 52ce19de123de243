/*
 * Tests the claim that hands anonymous rows, those with a null user_id, to the user who signs in.
 * claim() returns the error text, empty on success, and the tests then read contexts, profiles,
 * tutorial rows, consent and app_state by SQL. Tutorial rows and consent are two separate parts of
 * a claim: if one fails, it is undone and logged as a warning, while the rest still commits. The
 * ids of both are derived from the owner, so a claimed row changes its id along with its user_id.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <tuple>

#include <spdlog/sinks/base_sink.h>

#include "mutation_fixture.hpp"
#include "plugins/db/mutations/account_claim.hpp"
#include "plugins/db/mutations/tutorial_consent.hpp"
#include "plugins/db/state/db_log.hpp"

namespace merivane::db {
namespace {

using test::kUserA;
using test::kUserB;

// Records the warnings of the account mutations while it lives.
class AccountWarnings {
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<std::string> lines;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override { lines.emplace_back(msg.payload.data(), msg.payload.size()); }
        void flush_() override {}
    };

public:
    // Hooks into the logger that the account mutations write to. Messages logged before this point
    // are not seen, so create it after the test data and right before the claim.
    AccountWarnings() : logger_(db_logger(kAccountLogTarget)), sink_(std::make_shared<Sink>()) {
        logger_->sinks().push_back(sink_);
    }
    // Without this, the logger would keep the sink alive through its shared pointer and go on
    // filling it in later tests.
    ~AccountWarnings() { std::erase(logger_->sinks(), sink_); }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return sink_->lines;
    }

private:
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<Sink> sink_;
    std::mutex mutex_;
};

class AccountClaim : public test::MutationTest {
protected:
    // Builds the typed request directly, while the appState mutations below run by name with JSON
    // arguments.
    std::string claim(const std::string& user) { return run(MutationRequest(ClaimLocalDataForUser{user})); }
    Json app_state() {
        return one("SELECT active_context_id::text AS active, last_authenticated_user_id::text AS user FROM app_state");
    }
    // The id is a parameter, not derived here, so that a test can also store a row whose id
    // doesn't fit its key.
    void anonymous_tutorial(const std::string& id, const std::string& key, const Json& revision, const Json& enabled) {
        q("INSERT INTO user_tutorial_state (id, state_key, completed_revision, enabled) VALUES ($1::uuid, $2, $3, $4)",
          {id, key, revision, enabled});
    }
    Rows tutorial_rows() {
        return q("SELECT id::text AS id, user_id::text AS user_id, state_key, completed_revision AS rev, enabled, "
                 "new, sent_to_server FROM user_tutorial_state ORDER BY user_id NULLS FIRST, state_key");
    }
    // Anonymous rows sort first, so with one anonymous consent present it is at index 0.
    Rows consent_rows() {
        return q("SELECT id::text AS id, user_id::text AS user_id, granted FROM statistics_consent ORDER BY user_id NULLS FIRST");
    }
    Rows profiles_of(const Json& user) {
        // IS NOT DISTINCT FROM lets a null user select the anonymous profiles; with a plain = a
        // null would match no row.
        return q("SELECT name, is_default, deleted FROM cef_profile WHERE user_id IS NOT DISTINCT FROM $1::uuid "
                 "ORDER BY created_at, name",
                 {user});
    }
};

// The vectors are fixed because the ids are stored. If their derivation changed, anonymous
// tutorial rows already in a database would no longer have the id that a claim expects, and
// claiming them would fail.
TEST_F(AccountClaim, DeterministicIdsMatchTheirVectors) {
    EXPECT_EQ(tutorial_state_id(std::nullopt, "settings"), "4a25b9c6-a805-56a4-b169-b3e468f3bbc6");
    EXPECT_EQ(statistics_consent_id(std::string("3f2504e0-4f89-41d3-9a0c-0305e82c3301")),
              "f6eac39d-cf68-59f1-858e-367294d433cb");
    // The owner and the key both change the id.
    EXPECT_NE(tutorial_state_id(std::string(kUserA), "settings"), tutorial_state_id(std::nullopt, "settings"));
    EXPECT_NE(tutorial_state_id(std::nullopt, "step:a"), tutorial_state_id(std::nullopt, "settings"));
}

TEST_F(AccountClaim, UserIdIsStoredInItsCanonicalForm) {
    const std::string canonical = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    for (const std::string given : {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", "{3f2504e0-4f89-41d3-9a0c-0305e82c3301}",
                                    "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}", "urn:uuid:3f2504e0-4f89-41d3-9a0c-0305e82c3301",
                                    "3f2504e04f8941d39a0c0305e82c3301"}) {
        // SetUp is called by hand to start again for each spelling, since they all name the same
        // user and an earlier claim would already have left its results.
        SetUp();
        const auto ctx = context();
        ASSERT_EQ(claim(given), "") << given;
        EXPECT_EQ(app_state()["user"], canonical) << given;
        EXPECT_EQ(one("SELECT user_id::text AS u FROM context WHERE id = $1::uuid", {ctx})["u"], canonical) << given;
        // Holds only if the profile was stored under the canonical id too, and there is a single
        // default.
        EXPECT_EQ(one("SELECT count(*) AS n FROM cef_profile WHERE user_id = $1::uuid AND is_default", {canonical})["n"], 1)
            << given;
    }
}

TEST_F(AccountClaim, RefusesAnIdThatIsNoUuidAndChangesNothing) {
    const auto ctx = context();
    EXPECT_EQ(claim(""), "userId must be a non-empty string");
    // Just the start of the message is compared, as the rest is the UUID parser's own detail.
    EXPECT_TRUE(claim("not-a-uuid").starts_with("userId must be a UUID: UUID parsing failed")) << claim("not-a-uuid");
    // The refusal comes before any write: the context is still anonymous and app_state has no
    // user.
    EXPECT_TRUE(one("SELECT user_id IS NULL AS anon FROM context WHERE id = $1::uuid", {ctx})["anon"].get<bool>());
    EXPECT_TRUE(app_state()["user"].is_null());
}

TEST_F(AccountClaim, LiveProfileNamesAvoidTheUsersNamesAndOneDefaultRemains) {
    q("INSERT INTO cef_profile (name, is_default, user_id) VALUES ('Work', true, $1::uuid), ('Work (2)', false, $1::uuid)",
      {kUserA});
    // This name clashes with the user's 'Work' although the case differs. 'Work (2)' is taken as
    // well, so the claimed profile becomes 'work (3)' and keeps its own lower case.
    q("INSERT INTO cef_profile (name) VALUES ('work')");
    // A deleted anonymous profile keeps its name even when the user has it.
    q("INSERT INTO cef_profile (name, is_default, deleted) VALUES ('Work', true, true)");
    ASSERT_EQ(claim(kUserA), "");

    using Profile = std::tuple<std::string, bool, bool>;  // name, default, deleted
    // The rows are compared as a set, so their order doesn't matter. The anonymous 'Default'
    // profile moves too but loses its default mark, because the user already has a default in
    // 'Work'.
    std::set<Profile> got;
    for (const auto& p : profiles_of(kUserA)) got.emplace(p["name"], p["is_default"], p["deleted"]);
    EXPECT_EQ(got, (std::set<Profile>{{"Work", true, false},
                                      {"Work (2)", false, false},
                                      {"work (3)", false, false},
                                      {"Work", false, true},
                                      {"Default", false, false}}));
    // A set merges equal entries, so the deleted profile is counted here to show that it moved
    // exactly once.
    EXPECT_EQ(one("SELECT count(*) AS n FROM cef_profile WHERE user_id = $1::uuid AND name = 'Work' AND deleted", {kUserA})["n"], 1);
    EXPECT_EQ(one("SELECT count(*) AS n FROM cef_profile WHERE user_id = $1::uuid AND is_default", {kUserA})["n"], 1);
    // No anonymous profile is left behind, not even the deleted one.
    EXPECT_TRUE(profiles_of(nullptr).empty());
}

TEST_F(AccountClaim, ContextsAndTheirRowsBecomeTheUsersAndUnsent) {
    const auto ctx = context();
    const auto a = app(ctx);
    const auto n = note(ctx);
    // The app and the context are confirmed first, so the unsent flags checked below must come
    // from the claim and not from the insert. The note is left unconfirmed.
    confirm("canvas_app", a);
    confirm("context", ctx);
    q("UPDATE app_state SET active_context_id = $1::uuid", {ctx});
    ASSERT_EQ(claim(kUserA), "");
    EXPECT_EQ(one("SELECT user_id::text AS u, new FROM context WHERE id = $1::uuid", {ctx}),
              (Json{{"new", true}, {"u", kUserA}}));
    EXPECT_EQ(one("SELECT new, sent_to_server FROM canvas_app WHERE id = $1::uuid", {a}),
              (Json{{"new", true}, {"sent_to_server", false}}));
    EXPECT_EQ(one("SELECT new FROM canvas_note WHERE id = $1::uuid", {n})["new"], true);
    EXPECT_EQ(app_state(), (Json{{"active", ctx}, {"user", kUserA}})) << "a claimed active context stays";
    // The profile the context uses moved with it (the context's owner check holds).
    EXPECT_EQ(one("SELECT p.user_id::text AS u FROM context c JOIN cef_profile p ON p.id = c.cef_profile_id "
                  "WHERE c.id = $1::uuid",
                  {ctx})["u"],
              kUserA);
}

TEST_F(AccountClaim, AForeignActiveContextIsCleared) {
    // This context is neither anonymous nor the claiming user's, so the claim doesn't take it over
    // and must not leave it active. In the test above the active context is claimed and therefore
    // stays.
    const auto theirs = owned_context(kUserB);
    q("UPDATE app_state SET active_context_id = $1::uuid", {theirs});
    ASSERT_EQ(claim(kUserA), "");
    EXPECT_EQ(app_state(), (Json{{"active", nullptr}, {"user", kUserA}}));
}

TEST_F(AccountClaim, TutorialRowsMoveUnderTheUsersIdsAndTheHigherRevisionWins) {
    // The settings row carries an enabled flag and no revision, the step rows a revision and no
    // flag.
    anonymous_tutorial(tutorial_state_id(std::nullopt, "settings"), "settings", nullptr, false);
    anonymous_tutorial(tutorial_state_id(std::nullopt, "step:low"), "step:low", 3, nullptr);
    anonymous_tutorial(tutorial_state_id(std::nullopt, "step:high"), "step:high", 7, nullptr);
    anonymous_tutorial(tutorial_state_id(std::nullopt, "step:new"), "step:new", 2, nullptr);
    // Gives the user rows of their own for three of the four keys. For step:low the user's 5 beats
    // the anonymous 3, for step:high the anonymous 7 beats the user's 5, and step:new has no
    // counterpart and moves with its 2. For settings the anonymous false replaces the user's true.
    for (const auto& [key, rev, enabled] : std::vector<std::tuple<std::string, Json, Json>>{
             {"settings", nullptr, true}, {"step:low", 5, nullptr}, {"step:high", 5, nullptr}})
        q("INSERT INTO user_tutorial_state (id, user_id, state_key, completed_revision, enabled) "
          "VALUES ($1::uuid, $2::uuid, $3, $4, $5)",
          {tutorial_state_id(std::string(kUserA), key), kUserA, key, rev, enabled});

    AccountWarnings warnings;
    ASSERT_EQ(claim(kUserA), "");
    // A failed merge would also return an empty error and leave just a warning, so the result
    // alone doesn't prove that the merge ran.
    EXPECT_TRUE(warnings.lines().empty());
    std::map<std::string, Json> got;
    for (const auto& r : tutorial_rows()) {
        // No anonymous row may remain, not even for a key where the user's value won.
        ASSERT_EQ(r["user_id"], kUserA) << r.dump();
        EXPECT_EQ(r["id"], tutorial_state_id(std::string(kUserA), r["state_key"].get<std::string>()));
        got[r["state_key"]] = r["state_key"] == "settings" ? r["enabled"] : r["rev"];
    }
    EXPECT_EQ(got, (std::map<std::string, Json>{{"settings", false}, {"step:high", 7}, {"step:low", 5}, {"step:new", 2}}));
}

TEST_F(AccountClaim, AFailingTutorialRowIsLoggedUndoneWholeAndTheClaimCommits) {
    // The first row would move; the second, under an id that is not its deterministic one, fails.
    anonymous_tutorial(tutorial_state_id(std::nullopt, "settings"), "settings", nullptr, true);
    anonymous_tutorial("00000000-0000-4000-8000-0000000000aa", "step:zz", 1, nullptr);
    // The consent is valid, so it must still be claimed although the tutorial part fails.
    q("INSERT INTO statistics_consent (id, granted) VALUES ($1::uuid, true)", {statistics_consent_id(std::nullopt)});
    const auto ctx = context();

    AccountWarnings warnings;
    ASSERT_EQ(claim(kUserA), "");
    EXPECT_EQ(warnings.lines(), (std::vector<std::string>{"[claim_local_date_for_user] Failed to claim tutorial state: "
                                                          "anonymous tutorial row has non-deterministic id for step:zz"}));
    EXPECT_EQ(app_state()["user"], kUserA);
    EXPECT_EQ(one("SELECT user_id::text AS u FROM context WHERE id = $1::uuid", {ctx})["u"], kUserA);
    // The settings row had a valid id, yet it stays anonymous as well: one bad row undoes the
    // tutorial part as a whole.
    for (const auto& r : tutorial_rows()) EXPECT_TRUE(r["user_id"].is_null()) << "undone whole: " << r.dump();
    EXPECT_EQ(tutorial_rows().size(), 2u);
    EXPECT_EQ(consent_rows(),
              (Rows{Json{{"granted", true}, {"id", statistics_consent_id(std::string(kUserA))}, {"user_id", kUserA}}}));
}

TEST_F(AccountClaim, AFailingConsentStatementIsLoggedAndTheClaimCommits) {
    q("INSERT INTO statistics_consent (id, granted) VALUES ($1::uuid, false)", {statistics_consent_id(std::nullopt)});
    // Another owner's row under the user's deterministic id: the insert of the user's consent fails.
    q("INSERT INTO statistics_consent (id, user_id, granted) VALUES ($1::uuid, $2::uuid, true)",
      {statistics_consent_id(std::string(kUserA)), kUserB});
    anonymous_tutorial(tutorial_state_id(std::nullopt, "step:a"), "step:a", 4, nullptr);

    AccountWarnings warnings;
    ASSERT_EQ(claim(kUserA), "");
    const auto lines = warnings.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[claim_local_date_for_user] Failed to claim statistics consent: ")) << lines[0];
    // The constraint name proves that the key clash, and not some other failure, caused the
    // warning.
    EXPECT_NE(lines[0].find("statistics_consent_pkey"), std::string::npos) << lines[0];
    EXPECT_EQ(app_state()["user"], kUserA);
    // The anonymous row and the other user's row are both still there.
    EXPECT_EQ(consent_rows().size(), 2u);
    EXPECT_TRUE(consent_rows()[0]["user_id"].is_null()) << "the anonymous consent stays";
    // The reverse of the test above: the consent fails and the tutorial row still moves, marked as
    // new.
    const auto tutorial = tutorial_rows();
    ASSERT_EQ(tutorial.size(), 1u);
    EXPECT_EQ(tutorial[0]["user_id"], kUserA);
    EXPECT_EQ(tutorial[0]["new"], true);
}

TEST_F(AccountClaim, TheUsersOwnConsentStaysAndTheAnonymousOneGoes) {
    // The two answers differ, so the result shows which one was kept. The user's false stays and
    // the anonymous true is dropped, not merged as tutorial values are.
    q("INSERT INTO statistics_consent (id, granted) VALUES ($1::uuid, true)", {statistics_consent_id(std::nullopt)});
    q("INSERT INTO statistics_consent (id, user_id, granted) VALUES ($1::uuid, $2::uuid, false)",
      {statistics_consent_id(std::string(kUserA)), kUserA});
    ASSERT_EQ(claim(kUserA), "");
    EXPECT_EQ(consent_rows(),
              (Rows{Json{{"granted", false}, {"id", statistics_consent_id(std::string(kUserA))}, {"user_id", kUserA}}}));
}

TEST_F(AccountClaim, SetActiveAndClearActiveStayInTheOwnersScope) {
    // Nobody is signed in here, so an anonymous context is in scope and one owned by a user is
    // not.
    const auto mine = context();
    const auto theirs = owned_context(kUserB);
    EXPECT_EQ(run("appState.setActive", {{"id", ""}}), "id must be a non-empty string");
    // A context of another owner gives the same message as one that doesn't exist.
    EXPECT_EQ(run("appState.setActive", {{"id", theirs}}), "context " + theirs + " is missing or unavailable");
    EXPECT_TRUE(app_state()["active"].is_null());
    ASSERT_EQ(run("appState.setActive", {{"id", mine}}), "");
    EXPECT_EQ(app_state()["active"], mine);
    ASSERT_EQ(run("appState.clearActive", Json::object()), "");
    EXPECT_TRUE(app_state()["active"].is_null());
}

} // namespace
} // namespace merivane::db
