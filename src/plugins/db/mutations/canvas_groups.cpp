/*
 * Applies a batch of group changes within one context: creating and deleting groups, and moving,
 * placing or scaling members. `canvas_group_update` first checks the arguments by themselves, then
 * compares them with the stored groups and members. Next it plays the patches through on in-memory
 * member sets, `before` and `after`, and tests the group rules on the result. Only then does it
 * write, so its own refusals come before any change. `canvas_group_dissolve` is the short way to
 * delete a single group.
 */
#include "plugins/db/mutations/canvas_groups.hpp"

#include <cctype>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "plugins/db/mutations/canvas_group_lookup.hpp"
#include "plugins/db/mutations/statements.hpp"
#include "plugins/db/mutations/text_rules.hpp"

namespace merivane::db {
namespace {

using types::args::CanvasGroupMemberPatchArgs;
using types::args::CanvasGroupUpdateArgs;

constexpr std::string_view kDeleteGroup = "DELETE FROM canvas_group WHERE id = $1::uuid AND deleted = false";

// True when the patch takes the member out of its expected group, or moves or scales it there. A
// patch from g1 to g1 with no position or scale is false: it merely lists the member for the
// snapshot.
bool touches_expected_group(const CanvasGroupMemberPatchArgs& patch) {
    if (!patch.expected_group_id) return false;
    return patch.position || patch.scale || !patch.group_id || *patch.group_id != *patch.expected_group_id;
}

// A patch that changes nothing is still useful as part of a snapshot but needs no UPDATE. Two
// empty group ids compare equal, so an ungrouped member without a new position or scale is skipped
// too.
bool writes_member(const CanvasGroupMemberPatchArgs& patch) {
    return patch.expected_group_id != patch.group_id || patch.position || patch.scale;
}

// Besides checking the patch, adds both of its group ids to `referenced`, which the caller uses to
// decide which groups to look up and load.
Result<> check_member_patch(const CanvasGroupMemberPatchArgs& patch, const std::set<std::string>& create_set,
                            std::set<std::string>& referenced) {
    if (patch.member.id.empty()) return fail("member.id must be a non-empty string");
    if (patch.position && (!std::isfinite(patch.position->position_x) || !std::isfinite(patch.position->position_y)))
        return fail("member position must be finite");
    if (patch.scale && !(std::isfinite(*patch.scale) && *patch.scale > 0))
        return fail("member scale must be finite and positive");
    for (const auto* group : {&patch.expected_group_id, &patch.group_id}) {
        if (!*group) continue;
        if ((*group)->empty()) return fail("groupId must be a non-empty string");
        referenced.insert(**group);
    }
    // A group made by this batch has no members yet, so nobody can be leaving it.
    if (patch.expected_group_id && create_set.contains(*patch.expected_group_id))
        return fail("new canvas group cannot be an expected group");
    return {};
}

} // namespace

// Accepts `#` followed by six or eight hex digits in either case. The length test comes first so
// that `front()` never sees an empty view.
bool is_canvas_group_color(std::string_view color) {
    if (color.size() != 7 && color.size() != 9) return false;
    if (color.front() != '#') return false;
    for (char c : color.substr(1))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Two passes are needed because the patch that touches a group may come after ones that only list
// its members. Members joining a group are not part of its snapshot, as they do not name it as
// expected.
std::map<std::string, CanvasMemberSet> collect_canvas_group_snapshots(const CanvasGroupUpdateArgs& args) {
    std::map<std::string, CanvasMemberSet> snapshots;
    for (const auto& patch : args.members)
        if (touches_expected_group(patch)) snapshots.try_emplace(*patch.expected_group_id);
    for (const auto& patch : args.members) {
        if (!patch.expected_group_id) continue;
        if (auto it = snapshots.find(*patch.expected_group_id); it != snapshots.end())
            it->second.insert(canvas_member_key(patch.member));
    }
    return snapshots;
}

Result<> update_canvas_group_member(DbSqlExecutor& tx, const CanvasGroupMemberPatchArgs& patch) {
    if (patch.member.id.empty()) return fail("member.id must be a non-empty string");
    if (patch.group_id && patch.group_id->empty()) return fail("groupId must be a non-empty string");
    SqlUpdateSet set;
    // The group column is written every time, so a patch without `group_id` clears the membership
    // even if it was meant to change only the position.
    sql_update_set_push(set, "group_id", patch.group_id ? Json(*patch.group_id) : Json(nullptr));
    if (patch.position) {
        sql_update_set_push(set, "position_x", patch.position->position_x);
        sql_update_set_push(set, "position_y", patch.position->position_y);
    }
    if (patch.scale) sql_update_set_push(set, "scale", *patch.scale);
    return db_update_entity_columns(tx, canvas_member_table(patch.member.kind), set, patch.member.id);
}

Result<> canvas_group_update(DbSqlExecutor& tx, const CanvasGroupUpdateArgs& args) {
    TRY(require_non_empty(args.context_id, "contextId"));
    if (!TRY(db_exists(tx, args.context_id))) return fail(fmt::format("context {} is missing or unavailable", args.context_id));
    if (args.members.empty()) return fail("members must not be empty");

    CanvasMemberSet member_set;
    for (const auto& patch : args.members) member_set.insert(canvas_member_key(patch.member));
    // A set drops repeats, so three patches with two distinct keys give 2 < 3 and are refused. The
    // id lists below use the same test.
    if (member_set.size() < args.members.size()) return fail("members must not contain duplicates");

    std::set<std::string> delete_set;
    for (const auto& id : args.delete_group_ids) {
        if (id.empty()) return fail("deleteGroupIds must be a non-empty string");
        delete_set.insert(id);
    }
    if (delete_set.size() < args.delete_group_ids.size()) return fail("deleteGroupIds must not contain duplicates");

    std::set<std::string> create_set;
    for (const auto& group : args.create_groups) {
        if (group.id.empty()) return fail("createGroups.id must be a non-empty string");
        create_set.insert(group.id);
    }
    if (create_set.size() < args.create_groups.size()) return fail("createGroups must not contain duplicate ids");

    for (const auto& group : args.create_groups) {
        if (!is_canvas_group_color(group.color)) return fail("createGroups.color must be a hex color");
        if (delete_set.contains(group.id)) return fail("new canvas group cannot also be deleted");
        // Every row counts, deleted and foreign ones included: a group id is never reused.
        if (TRY(db_query_flag(tx, "SELECT EXISTS (SELECT 1 FROM canvas_group WHERE id = $1::uuid) AS exists", {group.id})))
            return fail(fmt::format("canvasGroup {} already exists", group.id));
    }

    std::set<std::string> referenced = delete_set;
    for (const auto& patch : args.members) TRY(check_member_patch(patch, create_set, referenced));
    // Created ids join so that they get entries in `before` and `after`, even when no patch names
    // them.
    referenced.insert(create_set.begin(), create_set.end());

    for (const auto& id : referenced) {
        if (create_set.contains(id)) continue;
        if (id.empty()) return fail("groupId must be a non-empty string");
        const auto context = TRY(load_canvas_group_context(tx, id));
        if (!context) return fail(fmt::format("canvasGroup {} is missing or unavailable", id));
        if (*context != args.context_id) return fail(fmt::format("canvasGroup {} belongs to another context", id));
    }

    for (const auto& patch : args.members) {
        const auto place = TRY(require_context_canvas_group_member(tx, patch.member, args.context_id));
        // Guards against stale callers: the group stored now must equal the one the caller saw,
        // with no group on both sides counting as equal.
        if (place.group_id != patch.expected_group_id)
            return fail(fmt::format("canvas {} {} group changed since update started",
                                    canvas_member_word(patch.member.kind), patch.member.id));
    }

    std::map<std::string, CanvasMemberSet> before;
    for (const auto& id : referenced)
        before[id] = create_set.contains(id) ? CanvasMemberSet{} : TRY(load_canvas_group_members(tx, id));

    // Patches are played on a copy, as the snapshot check further down still needs the membership
    // from before the change.
    auto after = before;
    for (const auto& patch : args.members) {
        const std::string key = canvas_member_key(patch.member);
        if (patch.expected_group_id) {
            auto it = after.find(*patch.expected_group_id);
            if (it == after.end() || it->second.erase(key) == 0) return fail("expected canvas group membership is stale");
        }
        if (patch.group_id) {
            auto it = after.find(*patch.group_id);
            if (it == after.end()) return fail("target canvas group is not referenced");
            it->second.insert(key);
        }
    }

    for (const auto& id : delete_set) {
        auto it = after.find(id);
        if (it == after.end() || !it->second.empty())
            return fail(fmt::format("all live members of deleted canvasGroup {} must be moved", id));
    }
    for (const auto& [id, members] : after) {
        if (delete_set.contains(id)) continue;
        // With A and B in a group, moving only A leaves one member and is refused; the batch must
        // delete the group and move B as well. A created group that no patch fills fails here with
        // zero.
        if (members.size() < 2) return fail(fmt::format("live canvasGroup {} must have at least two members", id));
    }
    for (const auto& [id, snapshot] : collect_canvas_group_snapshots(args)) {
        auto it = before.find(id);
        // The sets must match exactly. If the group holds A, B and C, a batch that moves A must
        // also list B and C, so a member added in the meantime is noticed.
        if (it == before.end() || it->second != snapshot)
            return fail(fmt::format("updating canvasGroup {} requires its full member snapshot", id));
    }

    // Groups are inserted before members point to them, and deleted last, when their members have
    // already been moved.
    for (const auto& group : args.create_groups)
        TRY(db_execute_mutation_sql(tx, "INSERT INTO canvas_group (id, context_id, color) VALUES ($1::uuid, $2::uuid, $3)",
                                    {group.id, args.context_id, group.color}));
    for (const auto& patch : args.members)
        if (writes_member(patch)) TRY(update_canvas_group_member(tx, patch));
    for (const auto& id : args.delete_group_ids) TRY(db_execute_mutation_sql(tx, kDeleteGroup, {id}));
    return {};
}

Result<> canvas_group_dissolve(DbSqlExecutor& tx, const types::args::CanvasGroupDissolveArgs& args) {
    TRY(require_non_empty(args.group_id, "groupId"));
    // The delete statement has no owner condition, so this lookup is what limits it to the current
    // owner. A group that is not found counts as already dissolved and gives success.
    if (!TRY(load_canvas_group_context(tx, args.group_id))) return {};
    return db_execute_mutation_sql(tx, kDeleteGroup, {args.group_id});
}

} // namespace merivane::db
