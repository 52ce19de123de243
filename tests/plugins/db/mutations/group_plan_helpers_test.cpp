/*
 * Checks the pure helpers behind canvas group plans and path rows, with no database involved.
 * Members are compared through keys of the form "kind:id", which also index the maps from member
 * to group. The order tests fix how members and lists of members sort; the others cover patches,
 * bounds, affected groups, path checks, split ids and colour digits.
 */
#include <gtest/gtest.h>

#include "plugins/db/mutations/group_plan_helpers.hpp"
#include "plugins/db/mutations/group_plan_order.hpp"
#include "plugins/db/mutations/path_row_checks.hpp"

namespace merivane::db {
namespace {

using types::CanvasGroupMemberKind;
using K = CanvasGroupMemberKind;

CanvasGroupMemberRef ref(K kind, std::string id) { return {kind, std::move(id)}; }

// Joins the keys with single spaces, so a whole order can be compared as one string.
std::string keys(const std::vector<CanvasGroupMemberRef>& members) {
    std::string out;
    for (const auto& m : members) out += (out.empty() ? "" : " ") + canvas_member_key(m);
    return out;
}

TEST(GroupPlanOrder, MembersSortByKeyBytesNotByKindOrder) {
    std::vector<CanvasGroupMemberRef> members = {ref(K::Split, "a"), ref(K::Note, "a"), ref(K::App, "b"),
                                                 ref(K::File, "c"), ref(K::App, "a"), ref(K::App, "ab")};
    // The key text decides: "app:a" precedes "app:ab" as its prefix, and app, file, note, split
    // come out alphabetically whatever order the enum has.
    std::sort(members.begin(), members.end(), canvas_member_key_less);
    EXPECT_EQ(keys(members), "app:a app:ab app:b file:c note:a split:a");
    // std::sort requires a strict ordering, so an element must not be less than itself.
    EXPECT_FALSE(canvas_member_key_less(ref(K::App, "a"), ref(K::App, "a")));
    // Bytes compare unsigned: a non-ASCII id sorts after every ASCII one.
    EXPECT_TRUE(canvas_member_key_less(ref(K::App, "z"), ref(K::App, "\xc3\xa9")));
}

// Length is compared before keys: three splits precede two apps although "app:a" sorts before
// "split:x". With equal lengths the first key decides, so "app:a" beats "file:a".
TEST(GroupPlanOrder, LongerListsFirstThenFirstKey) {
    const std::vector<CanvasGroupMemberRef> three = {ref(K::Split, "x"), ref(K::Split, "y"), ref(K::Split, "z")};
    const std::vector<CanvasGroupMemberRef> two_app = {ref(K::App, "a"), ref(K::App, "b")};
    const std::vector<CanvasGroupMemberRef> two_file = {ref(K::File, "a"), ref(K::File, "b")};
    const std::vector<CanvasGroupMemberRef> lone_split = {ref(K::Split, "0")};
    EXPECT_TRUE(canvas_member_list_less(three, two_app));
    EXPECT_FALSE(canvas_member_list_less(two_app, three));
    EXPECT_TRUE(canvas_member_list_less(two_app, two_file));
    EXPECT_FALSE(canvas_member_list_less(two_file, two_app));
    EXPECT_FALSE(canvas_member_list_less(two_app, two_app));
    EXPECT_TRUE(canvas_member_list_less(two_file, lone_split));
}

TEST(GroupPlanHelpers, PatchesNameTheSourceGroupAndTheNewGroupIfAny) {
    // The map gives app:a a new group, note:n an explicit null, and has no entry for file:f. The
    // last two both produce a patch without a group.
    const CanvasNewGroupMap map = {{"app:a", std::string("G2")}, {"note:n", std::nullopt}};
    const auto patches = build_canvas_group_plan_patches({ref(K::App, "a"), ref(K::Note, "n"), ref(K::File, "f")}, "G1", map);
    ASSERT_EQ(patches.size(), 3u);
    EXPECT_EQ(patches[0].group_id, "G2");
    EXPECT_EQ(patches[1].group_id, std::nullopt);
    EXPECT_EQ(patches[2].group_id, std::nullopt);
    for (const auto& p : patches) {
        EXPECT_EQ(p.expected_group_id, "G1");
        // Regrouping must not move or resize a member, so position and scale stay unset.
        EXPECT_FALSE(p.position.has_value());
        EXPECT_FALSE(p.scale.has_value());
    }
    EXPECT_EQ(patches[2].member.kind, K::File);
}

TEST(GroupPlanHelpers, BoundsUseTheKindSizeTimesScale) {
    const auto& g = types::canvas_geometry();
    // Scale multiplies the size but not the position: the split keeps x 0.5 and y 0.25. At scale 2
    // it is twice the app at scale 1, so the two kinds share a base size.
    const auto bounds = canvas_member_bounds({{ref(K::Split, "s"), 0.5, 0.25, 2}, {ref(K::App, "a"), 0, 0, 1},
                                              {ref(K::Note, "n"), 0, 0, 1}, {ref(K::File, "f"), 0, 0, 3}});
    ASSERT_EQ(bounds.size(), 4u);
    // Positions pass through unchanged and can be compared exactly; the sizes are computed and
    // need a floating-point tolerance.
    EXPECT_EQ(bounds[0].x, 0.5);
    EXPECT_EQ(bounds[0].y, 0.25);
    EXPECT_DOUBLE_EQ(bounds[0].width, 2 * bounds[1].width);
    EXPECT_DOUBLE_EQ(bounds[0].height, 2 * bounds[1].height);
    EXPECT_DOUBLE_EQ(bounds[1].width, 482.6666666666667 / 1440);
    EXPECT_DOUBLE_EQ(bounds[2].height, 150.0 / 900);
    EXPECT_DOUBLE_EQ(bounds[3].width, 3 * g.file_size.x);
}

TEST(GroupPlanHelpers, CollectMemberGroupsSkipsUnknownAndUngrouped) {
    const std::unordered_map<std::string, std::optional<std::string>> map = {
        {"app:a", std::string("G1")}, {"note:b", std::nullopt}, {"file:c", std::string("G1")}, {"split:d", std::string("G2")}};
    // note:b has a null group and note:zz is not in the map, so neither adds anything. app:a and
    // file:c share G1, which the set holds once.
    EXPECT_EQ(collect_member_groups({"app:a", "note:b", "file:c", "note:zz"}, map), (std::set<std::string>{"G1"}));
    EXPECT_EQ(collect_member_groups({"split:d", "app:a"}, map), (std::set<std::string>{"G1", "G2"}));
}

// An empty expected text means the path is accepted. Only whole components "." and ".." are
// refused, so "..a" and "a.." pass. The allowance for empty text covers "" alone: ".." is refused
// even with it.
TEST(PathRowChecks, PortableRelativePaths) {
    struct Case {
        std::string text;
        bool empty_allowed;
        std::string expected;
    };
    const Case cases[] = {
        {"a/b/c.txt", false, ""},
        {"..a", false, ""},
        {"a..", false, ""},
        {"a b:c", false, ""},
        {"", true, ""},
        {"", false, "trashName must not be empty"},
        {"a//b", false, "trashName must be a portable relative path"},
        {"./a", false, "trashName must be a portable relative path"},
        {"a/./b", false, "trashName must be a portable relative path"},
        {"a/../b", false, "trashName must be a portable relative path"},
        {"..", true, "trashName must be a portable relative path"},
        {"/a", false, "trashName must be a portable relative path"},
        {"a/", false, "trashName must be a portable relative path"},
        {"a\\b", false, "trashName must be a portable relative path"},
        {std::string("a\0b", 3), false, "trashName must be a portable relative path"},
    };
    for (const auto& c : cases) {
        auto r = validate_portable_relative_path(c.text, "trashName", c.empty_allowed);
        EXPECT_EQ(r ? "" : r.error().render(), c.expected) << "'" << c.text << "'";
    }
}

TEST(PathRowChecks, CascadedSplitIdsAndColourDigits) {
    EXPECT_EQ(MUST(read_cascaded_split_ids({})), std::vector<std::string>{});
    EXPECT_EQ(MUST(read_cascaded_split_ids({Json{{"id", "s1"}}, Json{{"id", "s2"}}})), (std::vector<std::string>{"s1", "s2"}));
    for (const Json& bad : {Json{{"id", nullptr}}, Json{{"other", "x"}}, Json{{"id", 3}}}) {
        // The bad row follows a good one, so a failure shows that no partial list with "s1" is
        // returned.
        auto r = read_cascaded_split_ids({Json{{"id", "s1"}}, bad});
        ASSERT_FALSE(r.has_value()) << bad.dump();
        EXPECT_EQ(r.error().render(), "canvas split id is invalid");
    }
    // Each digit is written twice: 1, f, 0 become 11, ff, 00.
    EXPECT_EQ(double_color_digits("1f0"), "11ff00");
    EXPECT_EQ(double_color_digits(""), "");
}

} // namespace
} // namespace merivane::db
