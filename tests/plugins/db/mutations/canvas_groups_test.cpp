/*
 * Exercises the canvasGroup.update and canvasGroup.dissolve mutations and the check on group
 * colours. A test builds a list of member patches, sends it as one request and compares the error
 * text, the rows and in places the SQL. Each patch states the group a member is expected to be in
 * and the group it should end in, and the update refuses the request when the database disagrees.
 * Within a test, later steps can depend on the membership left by earlier ones.
 */
#include <gtest/gtest.h>

#include "mutation_fixture.hpp"
#include "plugins/db/mutations/canvas_groups.hpp"
#include "support/ascii.hpp"

namespace merivane::db {
namespace {

using test::MutationTest;

// Ids of groups that do not exist when a test starts, so createGroups can claim them.
constexpr const char* kNewGroup = "00000000-0000-4000-8000-0000000009a1";
constexpr const char* kNewGroup2 = "00000000-0000-4000-8000-0000000009a2";

// A null argument leaves its key out of the patch instead of writing a JSON null, so a null
// expected group with target g means: loose now, to be moved into g. An empty string is not null
// and is sent on, which lets the tests reach the check for empty ids.
Json member(const char* kind, const std::string& id, const Json& expected, const Json& target) {
    Json patch = {{"member", {{"kind", kind}, {"id", id}}}};
    if (!expected.is_null()) patch["expectedGroupId"] = expected;
    if (!target.is_null()) patch["groupId"] = target;
    return patch;
}

// Lists as vectors: a braced list of one JSON value would otherwise read as that value itself.
Json update(const std::string& ctx, const std::vector<Json>& members, const std::vector<Json>& create = {},
            const std::vector<std::string>& remove = {}) {
    return {{"contextId", ctx}, {"createGroups", Json(create)}, {"deleteGroupIds", Json(remove)}, {"members", Json(members)}};
}

// Starts from one group of three notes and one loose note. With three, one note can leave and the
// group still has the two it needs; a second departure would break that rule.
class GroupUpdate : public MutationTest {
protected:
    void SetUp() override {
        MutationTest::SetUp();
        ctx = context();
        g = group(ctx);
        a = note(ctx, g);
        b = note(ctx, g);
        c = note(ctx, g);
        loose = note(ctx);
    }
    std::string ctx, g, a, b, c, loose;
};

TEST(GroupColour, HexForms) {
    // Six or eight hex digits after the #, in either case. Unlike note colours, the three-digit
    // form is refused, as are five, seven and nine digits.
    for (const char* ok : {"#A1b2C3", "#A1b2C3d4", "#000000"}) EXPECT_TRUE(is_canvas_group_color(ok)) << ok;
    for (const char* bad : {"#abc", "#GGGGGG", "#12345678A", "A1b2C3", "#A1b2C", "", "#A1b2C3d"})
        EXPECT_FALSE(is_canvas_group_color(bad)) << bad;
}

// Some rows break more than one rule, so the expected text also fixes the order of the checks. For
// example, the two create entries with the same id both carry the invalid colour #000, and the
// duplicate is what gets reported.
TEST_F(GroupUpdate, RefusalsLeaveEverythingAsItWas) {
    const auto other_ctx = context("Other");
    const auto foreign_group = group(other_ctx);
    const auto deleted_group = group(ctx);
    // The row stays in the table with its flag set, so its id can neither be created again nor
    // serve as a target.
    q("UPDATE canvas_group SET deleted = true WHERE id = $1::uuid", {deleted_group});
    std::string upper_ctx = ctx;
    // The same UUID in capitals. The lookup by uuid still finds the context, but the comparison
    // with the context of a group or note goes by text, so they count as foreign.
    upper_ctx = ascii::upper(upper_ctx);
    // Notes a and b are listed and c is not. Because b leaves g, the update wants c listed as
    // well.
    const std::vector<Json> full_snapshot_b_out = {member("note", a, g, g), member("note", b, g, nullptr)};
    struct Case {
        Json args;
        std::string expected;
    };
    // In the second row the added x makes the context id an invalid UUID, and the query fails
    // before the empty member list is looked at.
    const Case cases[] = {
        {update("", {}), "contextId must be a non-empty string"},
        {update(other_ctx + "x", {}), "failed to query embedded DB existence: "},
        {update(ctx, {}), "members must not be empty"},
        {update(ctx, {member("note", a, g, g), member("note", a, g, g)}), "members must not contain duplicates"},
        {update(ctx, {member("note", a, g, g)}, {}, {""}), "deleteGroupIds must be a non-empty string"},
        {update(ctx, {member("note", a, g, g)}, {}, {g, g}), "deleteGroupIds must not contain duplicates"},
        {update(ctx, {member("note", a, g, g)}, {{{"id", ""}, {"color", "#000000"}}}),
         "createGroups.id must be a non-empty string"},
        {update(ctx, {member("note", a, g, g)}, {{{"id", kNewGroup}, {"color", "#000"}}, {{"id", kNewGroup}, {"color", "#000"}}}),
         "createGroups must not contain duplicate ids"},
        {update(ctx, {member("note", a, g, g)}, {{{"id", kNewGroup}, {"color", "#abc"}}}),
         "createGroups.color must be a hex color"},
        {update(ctx, {member("note", a, g, g)}, {{{"id", kNewGroup}, {"color", "#aabbcc"}}}, {kNewGroup}),
         "new canvas group cannot also be deleted"},
        {update(ctx, {member("note", a, g, g)}, {{{"id", deleted_group}, {"color", "#aabbcc"}}}),
         "canvasGroup " + deleted_group + " already exists"},
        {update(ctx, {member("note", "", g, g)}), "member.id must be a non-empty string"},
        {update(ctx, {member("note", a, "", g)}), "groupId must be a non-empty string"},
        {update(ctx, {member("note", a, g, "")}), "groupId must be a non-empty string"},
        {update(ctx, {member("note", a, kNewGroup, g)}, {{{"id", kNewGroup}, {"color", "#aabbcc"}}}),
         "new canvas group cannot be an expected group"},
        {update(ctx, {member("note", loose, nullptr, foreign_group)}), "canvasGroup " + foreign_group + " belongs to another context"},
        {update(ctx, {member("note", loose, nullptr, deleted_group)}), "canvasGroup " + deleted_group + " is missing or unavailable"},
        {update(upper_ctx, {member("note", a, g, g)}), "canvasGroup " + g + " belongs to another context"},
        {update(upper_ctx, {member("note", loose, nullptr, nullptr)}), "canvas note " + loose + " belongs to another context"},
        {update(ctx, {member("app", a, g, g)}), "canvas app " + a + " is missing or unavailable"},
        {update(ctx, {member("note", a, nullptr, nullptr)}), "canvas note " + a + " group changed since update started"},
        {update(ctx, full_snapshot_b_out), "updating canvasGroup " + g + " requires its full member snapshot"},
        {update(ctx, {member("note", a, g, g), member("note", b, g, g), member("note", c, g, nullptr)}, {}, {g}),
         "all live members of deleted canvasGroup " + g + " must be moved"},
        {update(ctx, {member("note", loose, nullptr, kNewGroup)}, {{{"id", kNewGroup}, {"color", "#aabbcc"}}}),
         "live canvasGroup " + std::string(kNewGroup) + " must have at least two members"},
    };
    const auto before = workspace();
    for (const auto& cs : cases) {
        const auto got = run("canvasGroup.update", cs.args);
        // Compared as a prefix, because a failed query adds the engine's own words after the
        // colon.
        EXPECT_EQ(got.substr(0, cs.expected.size()), cs.expected) << cs.args.dump();
        EXPECT_FALSE(got.empty());
    }
    EXPECT_EQ(workspace(), before);
}

TEST_F(GroupUpdate, ScaleAndPositionRules) {
    // Lists the three members of g and varies only the patch for a, so position and scale alone
    // decide the outcome.
    const auto full = [&](Json patch_for_a) {
        return update(ctx, {patch_for_a, member("note", b, g, g), member("note", c, g, g)});
    };
    for (const Json& bad : {Json(0), Json(-1.0)}) {
        Json p = member("note", a, g, g);
        p["scale"] = bad;
        EXPECT_EQ(run("canvasGroup.update", full(p)), "member scale must be finite and positive") << bad.dump();
    }
    Json moved = member("note", a, g, g);
    moved["position"] = {{"positionX", 0.75}, {"positionY", 0.25}};
    moved["scale"] = 5e-324;  // a positive subnormal passes
    ASSERT_EQ(run("canvasGroup.update", full(moved)), "");
    auto row = one("SELECT position_x, position_y, scale FROM canvas_note WHERE id = $1::uuid", {a});
    EXPECT_EQ(row["position_x"], 0.75);
    // 5e-324 is the smallest positive double. Narrowing it to a float on the way would store zero.
    EXPECT_EQ(row["scale"].get<double>(), 5e-324);
    // Notes b and c keep their group and bring no geometry, so they cause no update and the one
    // for a comes last.
    ASSERT_EQ(last_statements.back().sql,
              "UPDATE canvas_note SET group_id = $1, position_x = $2, position_y = $3, scale = $4 WHERE id = $5::uuid "
              "AND deleted = false");
    // A patch with neither position nor scale never names those columns.
    for (const auto& s : last_statements) EXPECT_EQ(s.sql.find("position_x = $2") != std::string::npos, s.params.size() == 5);
}

TEST_F(GroupUpdate, UnchangedSnapshotWritesNothing) {
    // Note c is not listed, yet the call passes: the full snapshot is not demanded while the
    // listed notes stay in g.
    ASSERT_EQ(run("canvasGroup.update", update(ctx, {member("note", a, g, g), member("note", b, g, g)})), "");
    for (const auto& s : last_statements) EXPECT_TRUE(s.sql.starts_with("SELECT")) << s.sql;
}

TEST_F(GroupUpdate, MovesWithFullSnapshotsSucceed) {
    // Out of a three-member group: every current member listed.
    ASSERT_EQ(run("canvasGroup.update",
                  update(ctx, {member("note", a, g, g), member("note", b, g, g), member("note", c, g, nullptr)})),
              "");
    EXPECT_TRUE(group_of("canvas_note", c).is_null());
    EXPECT_EQ(group_of("canvas_note", a), g);

    // Two loose notes into a new group.
    ASSERT_EQ(run("canvasGroup.update", update(ctx, {member("note", c, nullptr, kNewGroup), member("note", loose, nullptr, kNewGroup)},
                                               {{{"id", kNewGroup}, {"color", "#A1b2C3d4"}}})),
              "");
    EXPECT_EQ(group_of("canvas_note", loose), kNewGroup);
    EXPECT_EQ(one("SELECT color FROM canvas_group WHERE id = $1::uuid", {kNewGroup})["color"], "#A1b2C3d4");

    // Out of a two-member group only when it is deleted and the other member leaves too.
    EXPECT_EQ(run("canvasGroup.update", update(ctx, {member("note", a, g, nullptr), member("note", b, g, g)})),
              "live canvasGroup " + g + " must have at least two members");
    // Deleting g lifts the minimum of two for it, and as both members move in the same request,
    // none is left behind in a deleted group.
    ASSERT_EQ(run("canvasGroup.update",
                  update(ctx, {member("note", a, g, kNewGroup2), member("note", b, g, kNewGroup2)},
                         {{{"id", kNewGroup2}, {"color", "#123456"}}}, {g})),
              "");
    EXPECT_FALSE(live("canvas_group", g));
    EXPECT_EQ(group_of("canvas_note", a), kNewGroup2);
}

TEST_F(GroupUpdate, IdentityIsKindAndTextNotTheParsedUuid) {
    // One id under two kinds is two members (the second is then unknown as an app).
    EXPECT_EQ(run("canvasGroup.update", update(ctx, {member("note", a, g, g), member("app", a, g, g)})),
              "canvas app " + a + " is missing or unavailable");
    // Two spellings of one UUID are two delete ids, not duplicates: each is looked up on its own.
    std::string upper = g;
    upper = ascii::upper(upper);
    // Note a stays in g, so g itself could not be deleted either. That the error names the capital
    // spelling shows it was kept as an entry of its own.
    EXPECT_EQ(run("canvasGroup.update", update(ctx, {member("note", a, g, g)}, {}, {g, upper})),
              "all live members of deleted canvasGroup " + upper + " must be moved");
}

TEST_F(GroupUpdate, ForeignOwnerSeesNothing) {
    // The two mutations answer a stranger differently: update reports the context as missing,
    // while dissolve returns success and changes nothing.
    sign_in(test::kUserA);
    EXPECT_EQ(run("canvasGroup.update", update(ctx, {member("note", a, g, g)})), "context " + ctx + " is missing or unavailable");
    ASSERT_EQ(run("canvasGroup.dissolve", {{"groupId", g}}), "");
    EXPECT_TRUE(live("canvas_group", g)) << "another owner's group is ignored";
}

TEST_F(GroupUpdate, DissolveReleasesMembersAndIgnoresUnknownGroups) {
    EXPECT_EQ(run("canvasGroup.dissolve", {{"groupId", ""}}), "groupId must be a non-empty string");
    ASSERT_EQ(run("canvasGroup.dissolve", {{"groupId", "00000000-0000-4000-8000-0000000009ff"}}), "");
    // The lookup finds no group and the call ends there, without an update.
    EXPECT_EQ(last_statements.size(), 1u);
    ASSERT_EQ(run("canvasGroup.dissolve", {{"groupId", g}}), "");
    EXPECT_FALSE(live("canvas_group", g));
    for (const auto& n : {a, b, c}) EXPECT_TRUE(group_of("canvas_note", n).is_null());
    ASSERT_EQ(run("canvasGroup.dissolve", {{"groupId", g}}), "") << "dissolving twice is no error";
}

} // namespace
} // namespace merivane::db
