/*
 * Checks the tutorial progress, tutorial settings and statistics consent mutations, and the
 * function that reads a stored tutorial row. Each request names the owner it expects, and the
 * mutation is refused if that is not the signed-in user at the time it runs. Row ids are derived
 * from the owner, and for tutorial rows from the state key too, so the tests recompute them and
 * compare. The last test needs no database and feeds rows to the reader directly.
 */
#include <gtest/gtest.h>

#include "mutation_fixture.hpp"
#include "plugins/db/mutations/tutorial_consent.hpp"
#include "support/ascii.hpp"

namespace merivane::db {
namespace {

using test::kUserA;

class TutorialMutations : public test::MutationTest {
protected:
    // Builds the arguments of tutorial.completeSteps. Entries keep their order and duplicates,
    // which the ordering test relies on; a null owner stands for nobody signed in.
    Json steps(std::initializer_list<std::pair<std::string, int>> entries, const Json& owner = nullptr) {
        Json list = Json::array();
        for (const auto& [key, rev] : entries) list.push_back({{"stepKey", key}, {"revision", rev}});
        return {{"expectedOwnerId", owner}, {"steps", list}};
    }
    // state_key -> revision or enabled, with the row's owner.
    std::map<std::string, Json> rows_of(const Json& user) {
        std::map<std::string, Json> out;
        for (const auto& r : q("SELECT id::text AS id, state_key, completed_revision AS rev, enabled FROM user_tutorial_state "
                               "WHERE user_id IS NOT DISTINCT FROM $1::uuid",
                               {user})) {
            const std::string key = r["state_key"];
            const std::optional<std::string> owner = user.is_null() ? std::nullopt : std::optional<std::string>(user);
            // Every read also checks that the row's id is the one derived from its owner and key,
            // so tests that only compare values cover the ids as well.
            EXPECT_EQ(r["id"], tutorial_state_id(owner, key));
            // The settings row carries a flag; step rows carry a revision.
            out[key] = key == "settings" ? r["enabled"] : r["rev"];
        }
        return out;
    }
};

TEST_F(TutorialMutations, StepListsAreCheckedBeforeTheOwner) {
    Json hundred_and_one = Json::array();
    // The keys are valid and distinct, so the number of items is the only thing wrong with this
    // list.
    for (int i = 0; i < 101; ++i) hundred_and_one.push_back({{"stepKey", fmt::format("s{}", i)}, {"revision", 1}});
    // One character over the limit; the same letter 256 times is accepted at the end of the test.
    const std::string key_257(257, 'k');
    const std::vector<std::pair<Json, std::string>> cases = {
        {steps({}), "steps must contain between 1 and 100 items"},
        {{{"expectedOwnerId", nullptr}, {"steps", hundred_and_one}}, "steps must contain between 1 and 100 items"},
        {steps({{"has space", 1}}), "stepKey may contain only ASCII letters, digits, '.', '_' and '-'"},
        {steps({{"caf\u00e9", 1}}), "stepKey may contain only ASCII letters, digits, '.', '_' and '-'"},
        {steps({{key_257, 1}}), "stepKey must contain between 1 and 256 ASCII characters"},
        {steps({{"", 1}}), "stepKey must contain between 1 and 256 ASCII characters"},
        // The revision rule wins over the owner check.
        {steps({{"intro", 0}}, kUserA), "revision must be positive"},
        {steps({{"intro", 1}}, kUserA), "tutorial owner changed before mutation execution"},
    };
    // Nobody is signed in, so the last case passes the step checks and fails on the owner. The
    // dump is shortened because the list of 101 steps would flood a failure message.
    for (const auto& [args, error] : cases) EXPECT_EQ(run("tutorial.completeSteps", args), error) << args.dump().substr(0, 120);
    EXPECT_TRUE(rows_of(nullptr).empty());
    EXPECT_EQ(run("tutorial.completeSteps", steps({{"intro.welcome_1-a", 1}, {std::string(256, 'k'), 2}})), "");
}

TEST_F(TutorialMutations, StepsAreWrittenInKeyOrderAndNeverGoDown) {
    // "b" comes twice, with 2 and 5. The entries are merged to the highest revision and sorted by
    // key, so two inserts are expected: step:a with 1, then step:b with 5.
    ASSERT_EQ(run("tutorial.completeSteps", steps({{"b", 2}, {"a", 1}, {"b", 5}})), "");
    std::vector<std::pair<Json, Json>> written;
    // In these inserts, params[2] is the state key and params[3] the revision.
    for (const auto& s : last_statements)
        if (s.sql.starts_with("INSERT INTO user_tutorial_state")) written.emplace_back(s.params[2], s.params[3]);
    EXPECT_EQ(written, (std::vector<std::pair<Json, Json>>{{"step:a", 1}, {"step:b", 5}}));
    // Revision 3 is below the stored 5: the call succeeds and the row keeps 5.
    ASSERT_EQ(run("tutorial.completeSteps", steps({{"b", 3}})), "");
    EXPECT_EQ(rows_of(nullptr), (std::map<std::string, Json>{{"step:a", 1}, {"step:b", 5}}));
}

TEST_F(TutorialMutations, OwnerChecksAndTheSettingsRow) {
    const Json anonymous = {{"expectedOwnerId", nullptr}, {"enabled", false}};
    ASSERT_EQ(run("tutorial.setEnabled", anonymous), "");
    // The second call changes the row written by the first; the settings stay one row.
    ASSERT_EQ(run("tutorial.setEnabled", {{"expectedOwnerId", nullptr}, {"enabled", true}}), "");
    EXPECT_EQ(rows_of(nullptr), (std::map<std::string, Json>{{"settings", true}}));
    EXPECT_EQ(run("tutorial.setEnabled", {{"expectedOwnerId", kUserA}, {"enabled", true}}),
              "tutorial owner changed before mutation execution");

    sign_in(kUserA);
    // The same arguments that worked before are refused now, because the expected owner null no
    // longer matches the signed-in user.
    EXPECT_EQ(run("tutorial.setEnabled", anonymous), "tutorial owner changed before mutation execution");
    EXPECT_EQ(run("tutorial.reset", {{"expectedOwnerId", nullptr}}), "tutorial owner changed before mutation execution");
    ASSERT_EQ(run("tutorial.completeSteps", steps({{"a", 2}}, kUserA)), "");
    EXPECT_EQ(rows_of(kUserA), (std::map<std::string, Json>{{"step:a", 2}}));
    ASSERT_EQ(run("tutorial.reset", {{"expectedOwnerId", kUserA}}), "");
    EXPECT_TRUE(rows_of(kUserA).empty());
    // The one row left is the settings row written before signing in.
    EXPECT_EQ(rows_of(nullptr).size(), 1u) << "another owner's rows stay";
}

TEST_F(TutorialMutations, AnIdHeldByAnotherOwnerIsAConflict) {
    // Seeds a row whose id is the one derived for nobody signed in, but whose owner is kUserA. A
    // write that went by the id alone would change another owner's row, so the mutation has to
    // report a conflict. The consent row below sets up the same clash.
    q("INSERT INTO user_tutorial_state (id, user_id, state_key, enabled) VALUES ($1::uuid, $2::uuid, 'settings', true)",
      {tutorial_state_id(std::nullopt, "settings"), kUserA});
    EXPECT_EQ(run("tutorial.setEnabled", {{"expectedOwnerId", nullptr}, {"enabled", false}}),
              "tutorial settings deterministic id conflict");
    q("INSERT INTO statistics_consent (id, user_id, granted) VALUES ($1::uuid, $2::uuid, true)",
      {statistics_consent_id(std::nullopt), kUserA});
    EXPECT_EQ(run("statisticsConsent.set", {{"expectedOwnerId", nullptr}, {"granted", false}}),
              "statistics consent deterministic id conflict");
}

TEST_F(TutorialMutations, ConsentIsOneRowPerOwnerComparedByteForByte) {
    sign_in(kUserA);
    std::string upper = kUserA;
    // As a UUID the upper-case text has the same value, yet it is refused because the owner is
    // compared as text.
    upper = ascii::upper(upper);
    EXPECT_EQ(run("statisticsConsent.set", {{"expectedOwnerId", upper}, {"granted", true}}),
              "statistics consent owner changed before mutation execution");
    ASSERT_EQ(run("statisticsConsent.set", {{"expectedOwnerId", kUserA}, {"granted", true}}), "");
    ASSERT_EQ(run("statisticsConsent.set", {{"expectedOwnerId", kUserA}, {"granted", false}}), "");
    // The second call replaced the flag of the first, so a single row remains, with the id derived
    // from its owner.
    EXPECT_EQ(q("SELECT id::text AS id, granted FROM statistics_consent"),
              (Rows{Json{{"granted", false}, {"id", statistics_consent_id(std::string(kUserA))}}}));
}

TEST(TutorialRowValue, ReadsColumnsThenShape) {
    struct Case {
        Json row;
        std::string key;
        std::string expected;  // error text, or "settings=<b>" / "step=<n>"
    };
    // A settings row needs a flag and a null revision, a step row a positive revision and a null
    // flag. A step key needs the "step:" prefix, and what follows it must pass the rule for step
    // keys. 2147483648 and -2147483649 lie one beyond the 32-bit range and are out of range, while
    // 18446744073709551615, which no signed 64-bit integer holds, is invalid like 1.5 or a text.
    const std::vector<Case> cases = {
        {{{"completed_revision", nullptr}, {"enabled", true}}, "settings", "settings=1"},
        {{{"completed_revision", 4}, {"enabled", nullptr}}, "step:intro", "step=4"},
        {{{"completed_revision", 4}, {"enabled", true}}, "settings", "tutorial settings row has invalid value shape"},
        {{{"completed_revision", nullptr}, {"enabled", false}}, "step:intro", "tutorial progress row has invalid value shape"},
        {{{"completed_revision", 0}, {"enabled", nullptr}}, "step:intro", "tutorial progress row has invalid value shape"},
        {{{"completed_revision", 1}, {"enabled", nullptr}}, "stepintro", "unknown tutorial state key"},
        {{{"completed_revision", 1}, {"enabled", nullptr}}, "step", "unknown tutorial state key"},
        {{{"completed_revision", 1}, {"enabled", nullptr}}, "step:a b", "stepKey may contain only ASCII letters, digits, '.', '_' and '-'"},
        {{{"enabled", true}}, "settings", "tutorial row is missing completed_revision"},
        {{{"completed_revision", nullptr}}, "settings", "tutorial row is missing enabled"},
        {{{"completed_revision", 2147483648LL}, {"enabled", nullptr}}, "step:a", "tutorial row has out-of-range completed_revision"},
        {{{"completed_revision", -2147483649LL}, {"enabled", nullptr}}, "step:a", "tutorial row has out-of-range completed_revision"},
        {{{"completed_revision", 18446744073709551615ULL}, {"enabled", nullptr}}, "step:a", "tutorial row has invalid completed_revision"},
        {{{"completed_revision", 1.5}, {"enabled", nullptr}}, "step:a", "tutorial row has invalid completed_revision"},
        {{{"completed_revision", "1"}, {"enabled", nullptr}}, "step:a", "tutorial row has invalid completed_revision"},
        {{{"completed_revision", nullptr}, {"enabled", "true"}}, "settings", "tutorial row has invalid enabled"},
    };
    for (const auto& c : cases) {
        auto got = read_tutorial_row_value(c.row, c.key);
        std::string text;
        // Errors and values are turned into one text, so a single comparison also catches a case
        // that succeeds where it should fail, or the reverse.
        if (!got) text = got.error().render();
        else text = got->is_settings ? fmt::format("settings={}", int(got->enabled)) : fmt::format("step={}", got->revision);
        EXPECT_EQ(text, c.expected) << c.row.dump() << " " << c.key;
    }
}

} // namespace
} // namespace merivane::db
