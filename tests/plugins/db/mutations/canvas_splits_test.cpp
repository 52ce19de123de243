/*
 * Runs the canvas split and split-screen mutations against a PostgreSQL database, then checks both
 * the text they return and the rows they leave. An empty string from run means success and any
 * other text is the error, while last_statements shows what the latest run sent to the database.
 * Most tests start from one context with three apps, make a split under a fixed id and then read
 * the split, its group and the context's runtime view with plain SQL. Group and runtime state live
 * in the database, so the order of calls inside a test matters. The closing test covers restore
 * for apps, notes and splits whose ids belong to another owner.
 */
#include <gtest/gtest.h>

#include "mutation_fixture.hpp"
#include "types/canvas_geometry.hpp"

namespace merivane::db {
namespace {

using test::MutationTest;

// A fixed id lets the tests spell out the expected error texts and find the row again. One split
// at a time can hold it, so a test that creates the split twice has to clear the table in between.
constexpr const char* kSplitId = "00000000-0000-4000-8000-00000000500a";

// Holds the ids as text, the form in which the mutations take them and the queries return them
// through their ::text casts.
class Splits : public MutationTest {
protected:
    // The base set-up runs before the first rows are made. The context and its apps are created
    // before any test signs in, which the owner test at the end relies on.
    void SetUp() override {
        MutationTest::SetUp();
        ctx = context();
        left = app(ctx, "L");
        right = app(ctx, "R");
        third = app(ctx, "T");
    }
    // Gives a null Json when the context has no runtime row, so a comparison with a full object
    // then fails instead of reading a row that isn't there.
    Json runtime() {
        auto rows = q("SELECT active_split_id::text AS split, active_solo_app_id::text AS solo, active_solo_side AS side "
                      "FROM context_runtime WHERE id = $1::uuid",
                      {ctx});
        return rows.empty() ? Json() : rows[0];
    }
    // Builds the arguments and runs nothing. The source app is passed apart from the two members
    // because the mutation takes the new split's group from it. The placement (0.1, 0.2) is fixed,
    // and the cluster test computes a neighbour's position from these same numbers.
    Json create_and_activate(const std::string& source, const std::string& l, const std::string& r) {
        return {{"contextId", ctx}, {"splitId", kSplitId}, {"sourceAppId", source}, {"leftAppId", l}, {"rightAppId", r},
                {"placement", {{"x", 0.1}, {"y", 0.2}, {"scale", 1}}}};
    }
    std::string ctx, left, right, third;
};

TEST_F(Splits, CreateRestoreAndRect) {
    const Json args = {{"id", kSplitId}, {"contextId", ctx}, {"positionX", 0}, {"positionY", 0}, {"leftAppId", left},
                       {"rightAppId", right}};
    // Each refusal below changes one field of a valid argument set, so the error can come from
    // that field alone.
    Json same = args;
    same["rightAppId"] = left;
    EXPECT_TRUE(run("canvasSplit.create", same).starts_with("failed to execute embedded DB mutation SQL: "))
        << "the table refuses one app on both sides";
    // This app exists, but in a second context. The error names the app and doesn't tell whether
    // it is missing or merely elsewhere.
    Json foreign_app = args;
    const auto elsewhere = app(context("Elsewhere"), "E");
    foreign_app["rightAppId"] = elsewhere;
    EXPECT_EQ(run("canvasSplit.create", foreign_app), "canvasApp " + elsewhere + " is missing or belongs to another context");
    Json empty_left = args;
    empty_left["leftAppId"] = "";
    EXPECT_EQ(run("canvasSplit.create", empty_left), "leftAppId must be a non-empty string");

    ASSERT_EQ(run("canvasSplit.create", args), "");
    // The arguments carry no scale, so 1.0 is the value a new split gets by default.
    EXPECT_EQ(one("SELECT scale FROM canvas_split WHERE id = $1::uuid", {kSplitId})["scale"], 1.0);
    // An update with nothing but the id still succeeds. The one statement counted is the check
    // that the split exists, and no UPDATE follows it.
    ASSERT_EQ(run("canvasSplit.updateRect", {{"id", kSplitId}}), "");
    EXPECT_EQ(last_statements.size(), 1u) << "no field, no statement";
    ASSERT_EQ(run("canvasSplit.updateRect", {{"id", kSplitId}, {"scale", 2}}), "");
    EXPECT_EQ(one("SELECT scale FROM canvas_split WHERE id = $1::uuid", {kSplitId})["scale"], 2.0);

    // The split and the third app share a group here, and the scale is 2 by now, so the restore
    // below has both a group and a changed scale to reset.
    const auto g = group(ctx);
    set_group("canvas_split", kSplitId, g);
    set_group("canvas_app", third, g);
    confirm("canvas_split", kSplitId);
    ASSERT_EQ(run("canvasSplit.remove", {{"id", kSplitId}}), "");
    // Once removed, the split counts as missing for an update, until restore brings the same id
    // back.
    EXPECT_EQ(run("canvasSplit.updateRect", {{"id", kSplitId}, {"scale", 2}}),
              std::string("canvasSplit ") + kSplitId + " is missing or unavailable");
    // Restore writes the row from its arguments and doesn't bring back the former state: without a
    // scale in args the 2.0 falls back to 1.0, and the old group is dropped.
    ASSERT_EQ(run("canvasSplit.restore", args), "");
    auto row = one("SELECT deleted, group_id, scale FROM canvas_split WHERE id = $1::uuid", {kSplitId});
    EXPECT_EQ(row["deleted"], false);
    EXPECT_TRUE(row["group_id"].is_null());
    EXPECT_EQ(row["scale"], 1.0);
}

TEST_F(Splits, CreateAndActivateRefusesBadMembersBeforeAnyStatement) {
    // The source is a member here, but both sides are the same app. The next call has two distinct
    // members and a source that is neither of them. Both give the same message, and the empty
    // statement list shows that they are refused from the arguments alone.
    EXPECT_EQ(run("splitscreen.createAndActivateSplit", create_and_activate(left, left, left)), "invalid split source or members");
    EXPECT_TRUE(last_statements.empty());
    EXPECT_EQ(run("splitscreen.createAndActivateSplit", create_and_activate(third, left, right)),
              "invalid split source or members");
    EXPECT_TRUE(last_statements.empty());
    Json no_split = create_and_activate(left, left, right);
    no_split["splitId"] = "";
    EXPECT_EQ(run("splitscreen.createAndActivateSplit", no_split), "splitId must be a non-empty string");
}

TEST_F(Splits, CreateAndActivateFromAnUngroupedAppShowsTheSplit) {
    ASSERT_EQ(run("splitscreen.createAndActivateSplit", create_and_activate(left, left, right)), "");
    // The source app is in no group, so there is none to hand on. Activating the split leaves solo
    // and side null, as the view shows either a split or a solo app.
    EXPECT_TRUE(group_of("canvas_split", kSplitId).is_null());
    EXPECT_EQ(runtime(), (Json{{"side", nullptr}, {"solo", nullptr}, {"split", kSplitId}}));
}

// The split takes the source app's place in group g, after which g falls apart into two clusters:
// the split with the near note (2 items) and the far notes (3 items). The cluster with the split
// keeps g although it is the smaller one, and the far notes move together to a new group.
TEST_F(Splits, CreateAndActivateKeepsTheGroupWithTheSplitsCluster) {
    const auto& geo = types::canvas_geometry();
    const auto g = group(ctx);
    // The source app sits in g with a cluster of three notes far away from where the split goes, and a
    // note right next to the split's placement.
    q("UPDATE canvas_app SET group_id = $2::uuid, position_x = 5, position_y = 5 WHERE id = $1::uuid", {left, g});
    // Three notes side by side, at x = 3 and then one and two note widths further, so they touch
    // and count as one cluster.
    const auto far1 = note_at(ctx, 3, 3, g);
    const auto far2 = note_at(ctx, 3 + geo.note_size.x, 3, g);
    const auto far3 = note_at(ctx, 3 + 2 * geo.note_size.x, 3, g);
    // One app width and one gap to the right of the placement's x of 0.1, at the same y of 0.2,
    // which makes it a neighbour of the new split.
    const auto near = note_at(ctx, 0.1 + geo.app_size.x + geo.gap.x, 0.2, g);
    ASSERT_EQ(run("splitscreen.createAndActivateSplit", create_and_activate(left, left, right)), "");
    EXPECT_EQ(group_of("canvas_split", kSplitId), g);
    EXPECT_EQ(group_of("canvas_note", near), g);
    // The source app leaves the group once it is a member of the split, which now stands in the
    // group for it.
    EXPECT_TRUE(group_of("canvas_app", left).is_null());
    const auto fresh = group_of("canvas_note", far1);
    ASSERT_TRUE(fresh.is_string());
    EXPECT_NE(fresh, g);
    EXPECT_EQ(group_of("canvas_note", far2), fresh);
    EXPECT_EQ(group_of("canvas_note", far3), fresh) << "the larger cluster still gets the new group";
}

// Same start as the test above, but with nothing near the placement. A split alone is no cluster
// worth a group, so it ends up with none, and the pair of far notes keeps g instead of getting a
// new group.
TEST_F(Splits, CreateAndActivateWithALoneSplitLeavesItUngrouped) {
    const auto& geo = types::canvas_geometry();
    const auto g = group(ctx);
    q("UPDATE canvas_app SET group_id = $2::uuid, position_x = 5, position_y = 5 WHERE id = $1::uuid", {left, g});
    const auto far1 = note_at(ctx, 3, 3, g);
    note_at(ctx, 3 + geo.note_size.x, 3, g);
    ASSERT_EQ(run("splitscreen.createAndActivateSplit", create_and_activate(left, left, right)), "");
    EXPECT_TRUE(group_of("canvas_split", kSplitId).is_null());
    EXPECT_EQ(group_of("canvas_note", far1), g) << "the largest remaining cluster keeps the group";
}

TEST_F(Splits, ReplaceActiveMember) {
    ASSERT_EQ(run("splitscreen.createAndActivateSplit", create_and_activate(left, left, right)), "");
    // The caller states which apps it believes are on the left and right, and the mutation refuses
    // when the stored split differs.
    const auto args = [&](const std::string& el, const std::string& er, const std::string& out, const std::string& in) {
        return Json{{"contextId", ctx}, {"splitId", kSplitId}, {"expectedLeftAppId", el}, {"expectedRightAppId", er},
                    {"outgoingAppId", out}, {"incomingAppId", in}};
    };
    const auto other_split_app = app(ctx, "In other split");
    const auto fourth = app(ctx, "Fourth");
    // Puts both of these apps into a second split, so that neither is free to come in.
    split(ctx, other_split_app, fourth);
    struct Case {
        Json args;
        std::string expected;
    };
    // The order of the checks shows here. The third case brings in an app from another split, yet
    // the error is about the outgoing app, so membership is tested first. The fourth names the
    // right apps on swapped sides and is still refused: sides count, not just the pair.
    const Case cases[] = {
        {args(left, left, left, third), "split replacement members must be distinct"},
        {args(left, right, left, left), "split replacement members must be distinct"},
        {args(left, right, third, fourth), "outgoing app is not a member of the expected split"},
        {args(right, left, left, third), std::string("canvasSplit ") + kSplitId + " members changed"},
        {args(left, right, left, other_split_app), "canvasApp " + other_split_app + " already belongs to another split"},
    };
    for (const auto& c : cases) EXPECT_EQ(run("splitscreen.replaceActiveMember", c.args), c.expected) << c.args.dump();

    // Passing the original members as expected works only if the refused cases changed nothing.
    // The incoming app takes the side of the outgoing one, so left stays and right becomes third.
    ASSERT_EQ(run("splitscreen.replaceActiveMember", args(left, right, right, third)), "");
    auto row = one("SELECT left_app_id::text AS l, right_app_id::text AS r FROM canvas_split WHERE id = $1::uuid", {kSplitId});
    EXPECT_EQ(row["l"], left);
    EXPECT_EQ(row["r"], third);
    EXPECT_TRUE(live("canvas_app", right)) << "the outgoing app stays on the canvas";

    // The arguments below match the split as it now is, and right is free again, so the cleared
    // active id is the one thing left to refuse.
    q("UPDATE context_runtime SET active_split_id = NULL WHERE id = $1::uuid", {ctx});
    EXPECT_EQ(run("splitscreen.replaceActiveMember", args(left, third, third, right)),
              std::string("canvasSplit ") + kSplitId + " is not active");
}

TEST_F(Splits, CloseMemberOfAnAttachedAppHidesItOtherwiseRemovesIt) {
    // The attached pass has to come first: it leaves the right app alive for the second pass,
    // whereas the other one removes it.
    for (const bool attached : {true, false}) {
        // Frees kSplitId for the second pass. The update after it also undoes the hiding done by
        // the first.
        q("DELETE FROM canvas_split");
        q("UPDATE canvas_app SET is_attached = $2, visible_on_canvas = true WHERE id = $1::uuid", {right, attached});
        ASSERT_EQ(run("splitscreen.createAndActivateSplit", create_and_activate(left, left, right)), "");
        const Json args = {{"contextId", ctx}, {"splitId", kSplitId}, {"closingAppId", right}, {"remainingAppId", left}};
        // An app that is in the split but named for both roles doesn't match the pair and is
        // refused.
        Json same = args;
        same["remainingAppId"] = right;
        EXPECT_EQ(run("splitscreen.closeMember", same), std::string("canvasSplit ") + kSplitId + " does not contain requested members");
        ASSERT_EQ(run("splitscreen.closeMember", args), "") << attached;
        EXPECT_FALSE(live("canvas_split", kSplitId));
        // The remaining app becomes the solo app and keeps the side it had in the split.
        EXPECT_EQ(runtime(), (Json{{"side", "left"}, {"solo", left}, {"split", nullptr}})) << attached;
        if (attached) {
            EXPECT_TRUE(live("canvas_app", right));
            EXPECT_EQ(one("SELECT visible_on_canvas FROM canvas_app WHERE id = $1::uuid", {right})["visible_on_canvas"], false);
        } else {
            EXPECT_FALSE(live("canvas_app", right));
        }
        EXPECT_EQ(run("splitscreen.closeMember", args), std::string("canvasSplit ") + kSplitId + " is missing");
    }
}

// Dissolves the split and keeps both apps. Unlike closeMember, it leaves no solo app in the view.
TEST_F(Splits, DestroyRelation) {
    const Json args = {{"contextId", ctx}, {"splitId", kSplitId}};
    ASSERT_EQ(run("splitscreen.destroyRelation", args), "") << "a missing split is no error";
    ASSERT_EQ(run("splitscreen.createAndActivateSplit", create_and_activate(left, left, right)), "");
    // The caller may use this context too, so it passes the owner check and the refusal comes from
    // the split's own context.
    const auto other = context("Other");
    EXPECT_EQ(run("splitscreen.destroyRelation", {{"contextId", other}, {"splitId", kSplitId}}),
              std::string("canvasSplit ") + kSplitId + " belongs to another context");
    ASSERT_EQ(run("splitscreen.destroyRelation", args), "");
    EXPECT_FALSE(live("canvas_split", kSplitId));
    EXPECT_TRUE(live("canvas_app", left));
    EXPECT_TRUE(live("canvas_app", right));
    EXPECT_EQ(runtime(), (Json{{"side", nullptr}, {"solo", nullptr}, {"split", nullptr}}));
}

TEST_F(Splits, AnotherOwnersContextIsMissing) {
    sign_in(test::kUserA);
    // No split exists at this point, which alone would be no error, so the context's owner is
    // checked before the split is looked up.
    EXPECT_EQ(run("splitscreen.destroyRelation", {{"contextId", ctx}, {"splitId", kSplitId}}),
              "context " + ctx + " is missing or unavailable");
    EXPECT_EQ(run("splitscreen.createAndActivateSplit", create_and_activate(left, left, right)),
              "context " + ctx + " is missing or unavailable");
}

} // namespace
} // namespace merivane::db

namespace merivane::db {
namespace {

// Restore upserts by id; a row with that id in another owner's context is never taken over.
TEST_F(MutationTest, RestoreNeverTakesOverAnotherOwnersRow) {
    // These rows are made before the sign-in and thus don't belong to kUserA.
    const auto anon = context("Anon");
    const auto a = app(anon, "A");
    const auto b = app(anon, "B");
    const auto s = split(anon, a, b);
    const auto n = note(anon);
    sign_in(test::kUserA);
    const auto mine = owned_context(test::kUserA, "Mine");
    // The user's own apps make valid members for the split case, which leaves the foreign split id
    // as the reason to refuse.
    const auto ma = app(mine, "MA");
    const auto mb = app(mine, "MB");
    struct Case {
        const char* name;
        Json args;
        std::string expected;
    };
    const Case cases[] = {
        {"canvasApp.restore",
         {{"id", a}, {"contextId", mine}, {"name", "X"}, {"positionX", 0}, {"positionY", 0}, {"url", "https://x.example"}},
         "canvasApp " + a + " is missing or unavailable"},
        {"canvasNote.restore", {{"id", n}, {"contextId", mine}, {"positionX", 0}, {"positionY", 0}},
         "canvasNote " + n + " is missing or unavailable"},
        {"canvasSplit.restore",
         {{"id", s}, {"contextId", mine}, {"positionX", 0}, {"positionY", 0}, {"leftAppId", ma}, {"rightAppId", mb}},
         "canvasSplit " + s + " is missing or unavailable"},
    };
    // A snapshot taken after the set-up and compared after the three calls, so a refused restore
    // that still wrote something would show.
    const auto before = workspace();
    for (const auto& c : cases) EXPECT_EQ(run(c.name, c.args), c.expected) << c.name;
    EXPECT_EQ(workspace(), before);
}

} // namespace
} // namespace merivane::db
