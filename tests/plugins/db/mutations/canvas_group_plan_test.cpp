/*
 * Runs the group fallout and the member removal cascade against a test database and checks which
 * canvas groups survive, split or end. Tests place members in a group, call the plan directly or
 * through a remove mutation, then read back membership, liveness and colour. Direct calls go
 * through a recording executor, so a test can also check which statements ran. Rows must carry
 * their group before the call, because the plan is given only member references and reads the rest
 * from the database.
 */
#include <gtest/gtest.h>

#include "mutation_fixture.hpp"
#include "plugins/db/mutations/canvas_group_plan.hpp"
#include "plugins/db/mutations/canvas_members_remove.hpp"
#include "types/canvas_geometry.hpp"

namespace merivane::db {
namespace {

using test::MutationTest;
using K = types::CanvasGroupMemberKind;

// Note ids whose member keys sort in the order of their numbers.
std::string nid(int n) { return fmt::format("00000000-0000-4000-8000-{:012d}", n); }

// Fixture that turns the plan into a one-line call: fallout() returns an empty string on success
// and the rendered error otherwise. Note size and gap come from the shared geometry, so spacing
// follows it. Bare offsets such as 5 or 10 rely on being larger than a note plus its gap.
class GroupFallout : public MutationTest {
protected:
    void SetUp() override {
        MutationTest::SetUp();
        ctx = context();
        const auto& g = types::canvas_geometry();
        w = g.note_size.x;
        h = g.note_size.y;
        gap_x = g.gap.x;
        gap_y = g.gap.y;
    }
    // The caller picks the number behind the id, since key order helps decide splits and a test
    // must know which note sorts first. Pass a null group for a loose note.
    std::string note_id(int n, double x, double y, const Json& group) {
        return one("INSERT INTO canvas_note (id, context_id, position_x, position_y, group_id) "
                   "VALUES ($1::uuid, $2::uuid, $3, $4, $5::uuid) RETURNING id::text AS id",
                   {nid(n), ctx, x, y, group})["id"];
    }
    std::string fallout(const std::vector<CanvasGroupMemberRef>& affected,
                        const std::optional<CanvasGroupMemberRef>& target = std::nullopt) {
        auto tx = MUST(DbTransaction::begin(*db_));
        test::RecordingExecutor recording(*tx);
        auto r = canvas_group_plan_fallout(recording, affected, target);
        // Moved out before the error check, so a refused call leaves its statements readable too.
        // On error the function returns without reaching commit.
        last_statements = std::move(recording.statements);
        if (!r) return r.error().render();
        MUST(tx->commit());
        return "";
    }
    Json group_color(const Json& group) {
        return group.is_null() ? Json() : one("SELECT color FROM canvas_group WHERE id = $1::uuid", {group})["color"];
    }
    std::string ctx;
    double w = 0, h = 0, gap_x = 0, gap_y = 0;
};

TEST_F(GroupFallout, UngroupedMembersReadNothingMore) {
    const auto n = note_id(1, 0, 0, nullptr);
    ASSERT_EQ(fallout({{K::Note, n}}), "");
    ASSERT_EQ(last_statements.size(), 1u);
    EXPECT_EQ(fallout({{K::Note, nid(99)}}), "canvas note " + nid(99) + " is missing or unavailable");
    EXPECT_EQ(fallout({{K::Note, ""}}), "member.id must be a non-empty string");
}

TEST_F(GroupFallout, TouchingAtTheGapKeepsTheGroupMeetingAtACornerDoesNot) {
    struct Case {
        const char* name;
        double bx, by;
        bool kept;
    };
    // bx and by offset the second note from the first. With (w + gap_x, 0) the edges are exactly
    // one gap apart and still count as connected; with both offsets at that limit only corners
    // would meet, which does not count. An unconnected pair is two single notes, so the group
    // ends.
    const Case cases[] = {
        {"side by side exactly the gap apart", w + gap_x, 0, true},
        {"stacked exactly the gap apart", 0, h + gap_y, true},
        {"overlapping", w / 2, h / 2, true},
        {"diagonal, grown rectangles meet at a corner", w + gap_x, h + gap_y, false},
        {"side by side beyond the gap", w + 2 * gap_x, 0, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto g = group(ctx);
        // Three ids per case keep the rows apart: 3 to 5, then 6 to 8, and so on.
        n += 3;
        const double x = 10.0 * n;
        const auto a = note_id(n, x, 0, g);
        const auto b = note_id(n + 1, x + c.bx, c.by, g);
        const auto leaving = note_id(n + 2, x + 5, 5, g);
        ASSERT_EQ(fallout({{K::Note, leaving}}), "") << c.name;
        EXPECT_EQ(live("canvas_group", g), c.kept) << c.name;
        EXPECT_EQ(group_of("canvas_note", a), c.kept ? Json(g) : Json()) << c.name;
        EXPECT_EQ(group_of("canvas_note", b), c.kept ? Json(g) : Json()) << c.name;
        EXPECT_TRUE(group_of("canvas_note", leaving).is_null()) << c.name;
    }
}

TEST_F(GroupFallout, EqualClustersSplitBySmallerKeyAndNewGroupsTakeFreePaletteColours) {
    const auto g = group_colored(ctx, "#48C2FF");
    // Two pairs far apart; the pair with the larger keys is listed first in the table.
    const auto c1 = note_id(3, 0, 0, g);
    const auto c2 = note_id(4, w + gap_x, 0, g);
    const auto a1 = note_id(1, 5, 5, g);
    const auto a2 = note_id(2, 5 + w, 5, g);
    const auto leaving = note_id(9, 20, 20, g);
    // Both remaining clusters have two notes, so size cannot decide which one keeps g. Note 1
    // sorts before note 3, so notes 1 and 2 stay while 3 and 4 move.
    ASSERT_EQ(fallout({{K::Note, leaving}}), "");
    EXPECT_EQ(group_of("canvas_note", a1), g);
    EXPECT_EQ(group_of("canvas_note", a2), g);
    const auto fresh = group_of("canvas_note", c1);
    // Stop here if note 3 came out ungrouped: a null also differs from g and would pass the next
    // check.
    ASSERT_TRUE(fresh.is_string());
    EXPECT_NE(fresh, g);
    EXPECT_EQ(group_of("canvas_note", c2), fresh);
    EXPECT_EQ(group_color(fresh), "#FFA348") << "the first palette colour the old group does not use";
}

TEST_F(GroupFallout, PaletteWrapsByTheNumberOfNewGroups) {
    // Affected groups use four (then five) palette colours; the first group falls apart into three
    // pairs, so it keeps one pair and makes two new groups.
    for (const int used : {4, 5}) {
        const std::string palette[] = {"#48C2FF", "#FFA348", "#D448FF", "#48FFB6", "#4854FF"};
        std::vector<std::string> groups;
        std::vector<CanvasGroupMemberRef> leaving;
        // Id blocks start at 400 and 500 with ten ids per group, so the rounds do not collide. In
        // the first group base is the leaving note and base + 1 to base + 6 are the three pairs.
        const int base = used * 100;
        for (int i = 0; i < used; ++i) groups.push_back(group_colored(ctx, palette[i]));
        std::sort(groups.begin(), groups.end());  // the fallout walks groups in id order
        // After the sort groups[i] need not have palette[i]; the checks depend only on the set of
        // colours in use.
        for (int i = 0; i < used; ++i) {
            const double y = 10.0 * (base + i);
            leaving.push_back({K::Note, note_id(base + 10 * i, 1000, y, groups[i])});
            const int pairs = i == 0 ? 3 : 1;
            for (int p = 0; p < pairs; ++p) {
                note_id(base + 10 * i + 2 * p + 1, 10.0 * p, y, groups[i]);
                note_id(base + 10 * i + 2 * p + 2, 10.0 * p + w, y, groups[i]);
            }
        }
        ASSERT_EQ(fallout(leaving), "") << used;
        const auto second = group_of("canvas_note", nid(base + 3));
        const auto third = group_of("canvas_note", nid(base + 5));
        EXPECT_EQ(group_of("canvas_note", nid(base + 1)), groups[0]);
        // The fallback position is the number of new groups already made, not of colours already
        // reused. With four in use the first new group takes the free colour and the second reads
        // position 1. With five the first reads position 0 and the second again position 1.
        if (used == 4) {
            EXPECT_EQ(group_color(second), "#4854FF") << "the one colour still free";
            EXPECT_EQ(group_color(third), "#FFA348") << "then the palette from position 1";
        } else {
            EXPECT_EQ(group_color(second), "#48C2FF") << "all in use: position 0 for the first new group";
            EXPECT_EQ(group_color(third), "#FFA348");
        }
    }
}

TEST_F(GroupFallout, LoneRemainingMembersEndTheGroup) {
    const auto g = group(ctx);
    const auto a = note_id(1, 0, 0, g);
    const auto b = note_id(2, w + gap_x, 0, g);
    const auto c = note_id(3, 2 * (w + gap_x), 0, g);
    // With b gone the space between a and c is w + 2 * gap_x, so neither reaches the other and
    // both are left alone.
    ASSERT_EQ(run("canvasNote.remove", {{"id", b}}), "");
    EXPECT_FALSE(live("canvas_note", b));
    EXPECT_FALSE(live("canvas_group", g));
    EXPECT_TRUE(group_of("canvas_note", a).is_null());
    EXPECT_TRUE(group_of("canvas_note", c).is_null());
}

TEST_F(GroupFallout, RemovalCascadeTakesSplitsWithTheirApps) {
    const auto left = app(ctx, "L");
    const auto right = app(ctx, "R");
    const auto s = split(ctx, left, right);
    const auto other = app(ctx, "Other");
    const auto g = group(ctx);
    // The app right stays outside the group. Removing left also takes the split out, which leaves
    // other as the sole member, too few to keep g.
    set_group("canvas_app", left, g);
    set_group("canvas_split", s, g);
    set_group("canvas_app", other, g);
    for (const auto& id : {left, right, other}) confirm("canvas_app", id);
    confirm("canvas_split", s);

    ASSERT_EQ(run("canvasApp.remove", {{"id", left}}), "");
    std::vector<std::string> deletes;
    // Cutting at WHERE leaves the table and the order to compare: the app first, then the split
    // built on it.
    for (const auto& st : last_statements)
        if (st.sql.starts_with("DELETE FROM canvas_app") || st.sql.starts_with("DELETE FROM canvas_split"))
            deletes.push_back(st.sql.substr(0, st.sql.find(" WHERE")));
    EXPECT_EQ(deletes, (std::vector<std::string>{"DELETE FROM canvas_app", "DELETE FROM canvas_split"}));
    EXPECT_FALSE(live("canvas_app", left));
    EXPECT_FALSE(live("canvas_split", s));
    EXPECT_TRUE(live("canvas_app", right));
    EXPECT_TRUE(group_of("canvas_app", other).is_null());
    EXPECT_FALSE(live("canvas_group", g));

    // A split removal leaves its apps alone.
    const auto s2 = split(ctx, right, other);
    ASSERT_EQ(run("canvasSplit.remove", {{"id", s2}}), "");
    EXPECT_TRUE(live("canvas_app", right));
    EXPECT_TRUE(live("canvas_app", other));
}

TEST_F(GroupFallout, CascadeListsEachMemberOnceAndRefusesDuplicates) {
    const auto a = app(ctx, "A");
    const auto b = app(ctx, "B");
    const auto s = split(ctx, a, b);
    auto cascade = [&](const std::vector<CanvasGroupMemberRef>& members) {
        auto tx = MUST(DbTransaction::begin(*db_));
        test::RecordingExecutor recording(*tx);
        auto r = canvas_members_remove_cascade(recording, members);
        last_statements = std::move(recording.statements);
        if (!r) return r.error().render();
        MUST(tx->commit());
        return std::string();
    };
    EXPECT_EQ(cascade({{K::Note, a}, {K::Note, a}}), "canvas members to delete must not contain duplicates");
    ASSERT_EQ(cascade({{K::Note, a}, {K::App, a}}), "") << "one id under two kinds is no duplicate";
    EXPECT_FALSE(live("canvas_app", a));
    EXPECT_FALSE(live("canvas_split", s));
    const auto c = app(ctx, "C");
    const auto s2 = split(ctx, b, c);
    // s2 is named directly and also reached through app b, so its id could easily be collected
    // twice.
    ASSERT_EQ(cascade({{K::Split, s2}, {K::App, b}}), "");
    for (const auto& st : last_statements)
        if (st.sql.starts_with("DELETE FROM canvas_split")) {
            EXPECT_EQ(st.params, std::vector<Json>{s2});
        }
}

TEST_F(GroupFallout, RemovingWhatIsNotLiveOrNotOursWritesNothing) {
    // Created before the sign-in, so this note does not belong to user A; nid(77) does not exist
    // at all.
    const auto n = note(ctx);
    sign_in(test::kUserA);
    const auto before = workspace();
    for (const auto& id : {n, nid(77)}) {
        ASSERT_EQ(run("canvasNote.remove", {{"id", id}}), "") << id;
        ASSERT_EQ(last_statements.size(), 1u) << "the member lookup only, no fallout";
    }
    EXPECT_EQ(workspace(), before);
    EXPECT_EQ(run("canvasNote.remove", {{"id", ""}}), "id must be a non-empty string");
}

} // namespace
} // namespace merivane::db
