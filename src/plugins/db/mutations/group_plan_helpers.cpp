/*
 * Three independent loops turn members and maps already in memory into patches, rectangles and a
 * set of group ids. They share no state, and input order survives in the two vectors but not in
 * the set.
 */
#include "plugins/db/mutations/group_plan_helpers.hpp"

namespace merivane::db {

std::vector<types::args::CanvasGroupMemberPatchArgs> build_canvas_group_plan_patches(
    const std::vector<CanvasGroupMemberRef>& members, const std::string& source_group_id,
    const CanvasNewGroupMap& new_groups) {
    std::vector<types::args::CanvasGroupMemberPatchArgs> patches;
    patches.reserve(members.size());
    for (const auto& member : members) {
        types::args::CanvasGroupMemberPatchArgs patch;
        patch.member = member;
        patch.expected_group_id = source_group_id;
        // A key that is absent and a key mapped to none both end without a target group. With only
        // app:1 mapped to g2, members app:1 and note:2 give one patch to g2 and one to no group.
        if (auto it = new_groups.find(canvas_member_key(member)); it != new_groups.end()) patch.group_id = it->second;
        patches.push_back(std::move(patch));
    }
    return patches;
}

std::vector<types::CanvasRect> canvas_member_bounds(const std::vector<CanvasPlanMember>& members) {
    const auto& geometry = types::canvas_geometry();
    std::vector<types::CanvasRect> bounds;
    bounds.reserve(members.size());
    for (const auto& m : members)
        bounds.push_back(types::canvas_object_rect(geometry, m.member.kind, m.position_x, m.position_y, m.scale));
    return bounds;
}

std::set<std::string> collect_member_groups(const std::vector<std::string>& member_keys,
                                            const std::unordered_map<std::string, std::optional<std::string>>& groups) {
    std::set<std::string> out;
    // The set drops repeats: keys held in g1, g1 and no group give just {g1}.
    for (const auto& key : member_keys)
        if (auto it = groups.find(key); it != groups.end() && it->second) out.insert(*it->second);
    return out;
}

} // namespace merivane::db
