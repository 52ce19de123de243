/*
 * Checks the browser profile mutations against a migrated database, both through the dispatcher
 * and by calling two shared operations directly in a transaction. Rows are seeded with plain SQL,
 * so a test can set up owners and deleted rows without passing the checks under test. The current
 * owner comes from app_state: until sign_in is called it is nobody, and profiles with a null
 * user_id are the ones that may be changed. Failures are compared by their full text, and the
 * stored rows are read back afterwards.
 */
#include <gtest/gtest.h>

#include "mutation_fixture.hpp"
#include "plugins/db/mutations/profiles.hpp"

namespace merivane::db {
namespace {

using test::kUserA;
using test::kUserB;

class ProfileMutations : public test::MutationTest {
protected:
    // Inserts directly, past the name and owner checks of the mutations. A null `user` makes a
    // profile without an owner, and the new row's id comes back as text.
    std::string profile(const std::string& name, const Json& user = nullptr, bool deleted = false) {
        return one("INSERT INTO cef_profile (name, user_id, deleted) VALUES ($1, $2::uuid, $3) RETURNING id::text AS id",
                   {name, user, deleted})["id"];
    }
    Json name_of(const std::string& id) { return one("SELECT name FROM cef_profile WHERE id = $1::uuid", {id})["name"]; }
    // Each default's name is followed by ';', so two defaults would show as "A;B;" and none as "".
    // IS NOT DISTINCT FROM lets a null user match the rows without an owner, which = would not.
    std::string defaults_of(const Json& user) {
        std::string out;
        for (const auto& r : q("SELECT name FROM cef_profile WHERE is_default AND deleted = false "
                               "AND user_id IS NOT DISTINCT FROM $1::uuid ORDER BY name",
                               {user}))
            out += r["name"].get<std::string>() + ";";
        return out;
    }
    // Runs one shared operation in its own committed transaction.
    template <class F>
    auto in_tx(F&& f) {
        // The transaction is ended before the result is handed back: committed if the operation
        // succeeded, rolled back if it failed. A later call or query therefore sees the rows of a
        // successful one.
        auto tx = MUST(DbTransaction::begin(*db_));
        auto r = f(*tx);
        if (r) MUST(tx->commit());
        else MUST(tx->rollback());
        return r;
    }
};

constexpr const char* kNewId = "00000000-0000-4000-8000-0000000000f1";

TEST_F(ProfileMutations, CreateTrimsTheSchemasWhiteSpaceAndChecksTheLength) {
    const std::string thirty(30, 'x');
    struct Case {
        std::string name;
        std::string error;  // "" stores `stored`
        std::string stored;
    };
    // The length is taken after trimming and counts characters, not bytes. Thirty letters between
    // blanks are 34 characters and pass; an accented letter plus 29 plain ones is 31 bytes in
    // UTF-8 but 30 characters, so it passes too. Four blanks trim to nothing and fail like a name
    // that is too long.
    const std::vector<Case> cases = {
        {"  Work  ", "", "Work"},
        {"\u00a0\u3000Nbsp\u2028\t", "", "Nbsp"},
        {"  " + thirty + "  ", "", thirty},
        {"    ", "cef_profile.invalid_name: name must contain 1..=30 characters", ""},
        {thirty + "y", "cef_profile.invalid_name: name must contain 1..=30 characters", ""},
        {"\u00e9" + std::string(29, 'e'), "", "\u00e9" + std::string(29, 'e')},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter fills the last two digits, so each case has an id of its own and a row
        // stored earlier cannot get in the way.
        const std::string id = fmt::format("00000000-0000-4000-8000-0000000001{:02}", n++);
        EXPECT_EQ(run("cefProfile.create", {{"id", id}, {"name", c.name}}), c.error) << c.name;
        if (c.error.empty()) {
            EXPECT_EQ(name_of(id), c.stored);
        }
    }
}

TEST_F(ProfileMutations, CreateRefusesTheOwnersLiveNameInAnyCase) {
    profile("Work");
    EXPECT_EQ(run("cefProfile.create", {{"id", kNewId}, {"name", "work"}}), "cef_profile.duplicate_name");
    // Another owner's or a deleted profile does not block the name.
    SetUp();
    // These rows go into the workspace made by the second SetUp; in the first one the live
    // ownerless "Work" would still refuse the name.
    profile("Work", kUserB);
    profile("Work", nullptr, true);
    EXPECT_EQ(run("cefProfile.create", {{"id", kNewId}, {"name", "work"}}), "");
    EXPECT_EQ(defaults_of(nullptr), "Default;") << "a created profile is never the default";
}

TEST_F(ProfileMutations, IdAndOwnerFailuresHaveTheirTexts) {
    const auto theirs = profile("Theirs", kUserB);
    const auto deleted = profile("Gone", nullptr, true);
    // Nobody is signed in here, so a profile of kUserB is a mismatch. The cases also pin the kinds
    // of failure apart: an empty id, a text that is no UUID, an id without a row, and a deleted
    // row, which counts as not found.
    const std::vector<std::pair<std::pair<std::string, Json>, std::string>> cases = {
        {{"cefProfile.create", {{"id", "abc"}, {"name", "A"}}}, "cef_profile.invalid_id: invalid id"},
        {{"cefProfile.create", {{"id", ""}, {"name", "A"}}}, "id must be a non-empty string"},
        {{"cefProfile.update", {{"id", "abc"}, {"name", "A"}}}, "cef_profile.invalid_id: invalid cefProfileId"},
        {{"cefProfile.update", {{"id", ""}, {"name", "A"}}}, "cefProfileId must be a non-empty string"},
        {{"cefProfile.update", {{"id", kNewId}, {"name", "A"}}}, "cef_profile.not_found"},
        {{"cefProfile.update", {{"id", deleted}, {"name", "A"}}}, "cef_profile.not_found"},
        {{"cefProfile.update", {{"id", theirs}, {"name", "A"}}}, "cef_profile.owner_mismatch"},
        {{"cefProfile.setDefault", {{"id", theirs}}}, "cef_profile.owner_mismatch"},
    };
    for (const auto& [input, error] : cases) EXPECT_EQ(run(input.first, input.second), error) << input.second.dump();

    sign_in(kUserA);
    const auto mine = profile("Mine", kUserA);
    EXPECT_EQ(run("cefProfile.update", {{"id", mine}, {"name", "Renamed"}}), "");
    EXPECT_EQ(name_of(mine), "Renamed");
    // Signing out leaves the row with kUserA while the current owner becomes nobody, so the update
    // that worked above is now refused.
    q("UPDATE app_state SET last_authenticated_user_id = NULL");
    EXPECT_EQ(run("cefProfile.update", {{"id", mine}, {"name", "Signed out"}}), "cef_profile.owner_mismatch");
}

TEST_F(ProfileMutations, UpdateMayChangeTheLetterCaseOfItsOwnName) {
    const auto work = profile("Work");
    profile("Home");
    // The name is trimmed to "WORK", which equals the stored "Work" apart from case. The duplicate
    // check must leave out the row being renamed, or this would be refused; "home" below meets a
    // different row and is.
    EXPECT_EQ(run("cefProfile.update", {{"id", work}, {"name", " WORK "}}), "");
    EXPECT_EQ(name_of(work), "WORK");
    EXPECT_EQ(run("cefProfile.update", {{"id", work}, {"name", "home"}}), "cef_profile.duplicate_name");
}

TEST_F(ProfileMutations, SetDefaultMovesTheOneDefault) {
    const auto work = profile("Work");
    // "Work;" alone shows that the earlier default lost its flag in the same mutation. Setting the
    // same profile again succeeds and changes nothing.
    ASSERT_EQ(run("cefProfile.setDefault", {{"id", work}}), "");
    EXPECT_EQ(defaults_of(nullptr), "Work;");
    ASSERT_EQ(run("cefProfile.setDefault", {{"id", work}}), "");
    EXPECT_EQ(defaults_of(nullptr), "Work;");
}

TEST_F(ProfileMutations, RemovalRefusesTheDefaultAndMovesContextsToIt) {
    const auto work = profile("Work");
    const auto c1 = context("One");
    const auto c2 = context("Two");
    // Only c1 is put on the profile to be removed. c2 stays as context() made it and has to be on
    // the default afterwards as well.
    q("UPDATE context SET cef_profile_id = $1::uuid WHERE id = $2::uuid", {work, c1});
    EXPECT_EQ(run(MutationRequest(RemoveCefProfileMutation{default_profile()})), "cef_profile.default_cannot_be_removed");
    // Read before the removal, so the contexts are compared with the default that was in force
    // when it ran.
    const auto fallback = default_profile();
    ASSERT_EQ(run(MutationRequest(RemoveCefProfileMutation{work})), "");
    // Holds whether the row is gone or only marked deleted.
    EXPECT_TRUE(q("SELECT 1 FROM cef_profile WHERE id = $1::uuid AND deleted = false", {work}).empty());
    for (const auto& c : {c1, c2})
        EXPECT_EQ(one("SELECT cef_profile_id::text AS p FROM context WHERE id = $1::uuid", {c})["p"], fallback);
    EXPECT_EQ(run(MutationRequest(RemoveCefProfileMutation{profile("Theirs", kUserB)})), "cef_profile.owner_mismatch");
}

TEST_F(ProfileMutations, EnsureDefaultFindsPromotesTheOldestOrCreates) {
    const std::optional<std::string> user = kUserA;
    const auto older = profile("DEFAULT", kUserA);
    // Dated back a day so that the choice of the oldest does not hang on two inserts made moments
    // apart.
    q("UPDATE cef_profile SET created_at = now() - INTERVAL '1 day' WHERE id = $1::uuid", {older});
    profile("Work", kUserA);
    // kUserA has two profiles and no default, so the older one is promoted instead of a third
    // being created. The second call finds that default and returns the same id.
    const auto promoted = MUST(in_tx([&](DbSqlExecutor& tx) { return cef_profile_ensure_default(tx, user); }));
    EXPECT_EQ(promoted, older);
    EXPECT_EQ(MUST(in_tx([&](DbSqlExecutor& tx) { return cef_profile_ensure_default(tx, user); })), older) << "found";

    const std::optional<std::string> other = kUserB;
    // The last argument false keeps the setting for the session rather than for one transaction,
    // so the transaction opened next still sees it.
    q("SELECT set_config('merivane.default_cef_profile_name', 'Standard', false)");
    const auto created = MUST(in_tx([&](DbSqlExecutor& tx) { return cef_profile_ensure_default(tx, other); }));
    EXPECT_EQ(name_of(created), "Standard") << "the localised name set on the connection";
    EXPECT_EQ(defaults_of(kUserB), "Standard;");
}

TEST_F(ProfileMutations, NameConflictsGetTheFirstFreeNumberWithinTheLimit) {
    profile("Work", kUserA);
    profile("Work (2)", kUserA);
    // 25 letters, a blank and 4 letters make exactly 30. The suffix " (2)" needs 4 characters, so
    // the cut at 26 falls right after the blank, which is the case to be tested.
    const std::string thirty = std::string(25, 'a') + " bcde";
    profile(thirty, kUserA);
    auto resolve = [&](const std::string& name) {
        return in_tx([&](DbSqlExecutor& tx) { return cef_profile_resolve_name_conflict(tx, kUserA, name); });
    };
    // The name is trimmed first. "work" and "work (2)" are both taken when case is ignored, so 3
    // is the first free number, and the caller's own letter case is kept.
    EXPECT_EQ(MUST(resolve(" work ")), "work (3)");
    EXPECT_EQ(MUST(resolve("Free")), "Free");
    // Cut to 26 characters, the trailing blank dropped, then the suffix.
    EXPECT_EQ(MUST(resolve(thirty)), std::string(25, 'a') + " (2)");
    // A name that is empty after trimming is an error, not something to be numbered.
    EXPECT_EQ(resolve("   ").error().render(), "cef_profile.invalid_name: name must contain 1..=30 characters");
}

} // namespace
} // namespace merivane::db
