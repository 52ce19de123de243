/*
 * Tests the canvasApp mutations, which run by name with JSON arguments. run() returns the error
 * text, empty on success, and last_statements holds the SQL of the latest run, so a test can check
 * what was executed as well as the rows that result. Several tests fix the order of the rules,
 * because the first broken rule decides the message. Others check what happens to an app's group
 * when the app is removed, restored or hidden.
 */
#include <gtest/gtest.h>

#include "mutation_fixture.hpp"

namespace merivane::db {
namespace {

using test::MutationTest;

constexpr const char* kAppId = "00000000-0000-4000-8000-00000000a001";

// Valid arguments for a web app: without an appType it is created as a webview. Tests change or
// add fields before the call.
Json app_args(const std::string& ctx) {
    return {{"id", kAppId}, {"contextId", ctx}, {"name", "Mail"}, {"positionX", 0.1}, {"positionY", 0.2},
            {"url", "https://mail.example"}};
}

TEST_F(MutationTest, AppCreateDefaultsAndCuts) {
    const auto c = context();
    Json args = app_args(c);
    // A name that is too long is cut, not refused: 5000 characters become 4096.
    args["name"] = std::string(5000, 'n');
    ASSERT_EQ(run("canvasApp.create", args), "");
    // The activation time defaults to about now, so it is compared with a margin of 60 seconds.
    auto row = one("SELECT char_length(name) AS len, visible_on_canvas, is_attached, scale, scroll_x, scroll_y, "
                   "app_type::text AS app_type, icon, file_source::text AS fs, "
                   "abs(extract(epoch FROM now() - last_activated_at)) < 60 AS recent FROM canvas_app WHERE id = $1::uuid",
                   {kAppId});
    EXPECT_EQ(row["len"], 4096);
    EXPECT_EQ(row["visible_on_canvas"], true);
    EXPECT_EQ(row["is_attached"], false);
    EXPECT_EQ(row["scale"], 1.0);
    EXPECT_EQ(row["scroll_x"], 0.0);
    EXPECT_EQ(row["scroll_y"], 0.0);
    EXPECT_EQ(row["app_type"], "webview");
    EXPECT_TRUE(row["icon"].is_null());
    EXPECT_TRUE(row["fs"].is_null());
    EXPECT_EQ(row["recent"], true);
    // No field rule catches an id that is already in use; the insert itself fails, hence the
    // general SQL message.
    EXPECT_TRUE(run("canvasApp.create", app_args(c)).starts_with("failed to execute embedded DB mutation SQL: "));
}

TEST_F(MutationTest, AppCreateRuleOrder) {
    const auto c = context();
    struct Case {
        Json patch;
        std::string expected;
    };
    // A case with two faults shows which rule comes first. The context lookup comes after the
    // field rules, so an unknown but well-formed contextId gets its own message.
    const Case cases[] = {
        // The url rule of a web app comes first, even before the id.
        {{{"url", ""}, {"id", ""}}, "url must be a non-empty string"},
        {{{"id", ""}}, "id must be a non-empty string"},
        {{{"contextId", ""}}, "contextId must be a non-empty string"},
        {{{"name", ""}}, "name must be a non-empty string"},
        {{{"contextId", "00000000-0000-4000-8000-00000000ffff"}},
         "context 00000000-0000-4000-8000-00000000ffff is missing or unavailable"},
        // A file app may have an empty address.
        {{{"url", ""}, {"appType", "file"}}, ""},
    };
    for (const auto& cs : cases) {
        Json args = app_args(c);
        args.update(cs.patch);
        EXPECT_EQ(run("canvasApp.create", args), cs.expected) << cs.patch.dump();
    }
    // Just the file case succeeds, so the table holds its single row.
    EXPECT_EQ(one("SELECT app_type::text AS t, url FROM canvas_app")["t"], "file");
}

TEST_F(MutationTest, AppRestoreKeepsLastActivationAndLeavesTheGroup) {
    const auto c = context();
    Json args = app_args(c);
    args["lastActivatedAt"] = "2024-01-02T03:04:05Z";
    ASSERT_EQ(run("canvasApp.create", args), "");
    const auto other = app(c, "Other");
    const auto g = group(c);
    set_group("canvas_app", kAppId, g);
    // A second member makes this a real group, so the restored app could have gone back into it.
    // It must return without one.
    set_group("canvas_app", other, g);
    confirm("canvas_app", kAppId);
    ASSERT_EQ(run("canvasApp.remove", {{"id", kAppId}}), "");
    ASSERT_FALSE(live("canvas_app", kAppId));

    args["name"] = "Mail again";
    // The restore gives no activation time. Create would then use the current time, but restore
    // has to keep the stored 2024 value, while the new name is taken over.
    args.erase("lastActivatedAt");
    ASSERT_EQ(run("canvasApp.restore", args), "");
    auto row = one("SELECT name, deleted, group_id, last_activated_at = '2024-01-02T03:04:05Z'::timestamptz AS kept "
                   "FROM canvas_app WHERE id = $1::uuid",
                   {kAppId});
    EXPECT_EQ(row["name"], "Mail again");
    EXPECT_EQ(row["deleted"], false);
    EXPECT_TRUE(row["group_id"].is_null());
    EXPECT_EQ(row["kept"], true);
}

TEST_F(MutationTest, AppUpdatePatchesOnlyGivenColumns) {
    const auto c = context();
    ASSERT_EQ(run("canvasApp.create", app_args(c)), "");
    ASSERT_EQ(run("canvasApp.update", {{"id", kAppId}, {"icon", "i.png"}}), "");
    ASSERT_EQ(run("canvasApp.update", {{"id", kAppId}, {"name", "Renamed"}}), "");
    auto row = one("SELECT name, icon FROM canvas_app WHERE id = $1::uuid", {kAppId});
    EXPECT_EQ(row["name"], "Renamed");
    EXPECT_EQ(row["icon"], "i.png") << "a name-only update keeps the icon";
    // An explicit null clears the column, whereas a missing key leaves it alone.
    ASSERT_EQ(run("canvasApp.update", {{"id", kAppId}, {"icon", nullptr}}), "");
    EXPECT_TRUE(one("SELECT icon FROM canvas_app WHERE id = $1::uuid", {kAppId})["icon"].is_null());

    // With no field to change, no UPDATE is sent, but the app must still exist.
    ASSERT_EQ(run("canvasApp.update", {{"id", kAppId}}), "");
    EXPECT_EQ(last_statements.size(), 1u) << "only the existence check";

    ASSERT_EQ(run("canvasApp.update", {{"id", kAppId}, {"url", "https://b.example"}, {"fileSource", "os"},
                                       {"filePath", "C:/x"}, {"name", std::string(4100, 'z')}}),
              "");
    // The columns have a fixed order that doesn't follow the call, where url came first. The id
    // takes the number after the last column: four columns, so $5.
    EXPECT_EQ(last_statements.back().sql,
              "UPDATE canvas_app SET name = $1, url = $2, file_source = $3, file_path = $4 WHERE id = $5::uuid "
              "AND deleted = false");
    // The first parameter is the name, cut from 4100 to 4096 characters.
    EXPECT_EQ(last_statements.back().params[0].get<std::string>().size(), 4096u);
    EXPECT_EQ(run("canvasApp.update", {{"id", kAppId}, {"url", ""}}), "url must be a non-empty string");
}

TEST_F(MutationTest, AppUpdateOfAMissingOrForeignAppIsRefusedBeforeFieldRules) {
    const auto mine = context();
    const auto a = app(mine);
    // Signing in after the app was created makes it foreign, since it belongs to no user. The
    // empty name in the calls below would break a field rule, so the message shows that the
    // existence check comes first.
    sign_in(test::kUserA);
    for (const auto& id : {a, std::string("00000000-0000-4000-8000-00000000dead")})
        EXPECT_EQ(run("canvasApp.update", {{"id", id}, {"name", ""}}), "canvasApp " + id + " is missing or unavailable");
    EXPECT_EQ(run("canvasApp.updateRect", {{"id", a}, {"scale", 2}}), "canvasApp " + a + " is missing or unavailable");
}

TEST_F(MutationTest, AppUpdateHidingRunsTheFalloutAndARefusalLaterRollsItBack) {
    const auto c = context();
    const auto a = app(c, "A");
    const auto b = app(c, "B");
    const auto g = group(c);
    set_group("canvas_app", a, g);
    set_group("canvas_app", b, g);
    // A snapshot to compare with after the refused update.
    const auto before = workspace();

    EXPECT_EQ(run("canvasApp.update", {{"id", a}, {"visibleOnCanvas", false}, {"name", ""}}),
              "name must be a non-empty string");
    bool fallout_wrote = false;
    // The statements of a run that was rolled back are still listed, which makes the undone write
    // visible.
    for (const auto& s : last_statements) fallout_wrote |= s.sql.starts_with("UPDATE canvas_app SET group_id");
    EXPECT_TRUE(fallout_wrote) << "the group fallout ran before the name rule";
    EXPECT_EQ(workspace(), before) << "and the rollback undid it";

    // visibleOnCanvas true runs no fallout; false dissolves the two-member group.
    ASSERT_EQ(run("canvasApp.update", {{"id", a}, {"visibleOnCanvas", true}}), "");
    EXPECT_EQ(group_of("canvas_app", a), g);
    ASSERT_EQ(run("canvasApp.update", {{"id", a}, {"visibleOnCanvas", false}}), "");
    EXPECT_TRUE(group_of("canvas_app", a).is_null());
    // Hiding A would leave B alone in the group, so B is released too and the group is no longer
    // live.
    EXPECT_TRUE(group_of("canvas_app", b).is_null());
    EXPECT_FALSE(live("canvas_group", g));
    EXPECT_EQ(one("SELECT visible_on_canvas FROM canvas_app WHERE id = $1::uuid", {a})["visible_on_canvas"], false);
}

} // namespace
} // namespace merivane::db
