#pragma once

#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "plugins/db/mutations/canvas_member.hpp"
#include "types/args/mutation_groups.hpp"
#include "types/canvas_geometry.hpp"

// Pure pieces of the canvas group plan: nothing here reads the database or fails.
namespace merivane::db {

// A member as the plan reads it: reference, stored position and scale.
struct CanvasPlanMember {
    CanvasGroupMemberRef member;
    double position_x = 0;
    double position_y = 0;
    double scale = 1;
};

// Member key to the member's new group; none (or no entry) means no group.
using CanvasNewGroupMap = std::unordered_map<std::string, std::optional<std::string>>;

// One patch per member, in the given order, moving it from `source_group_id` to its new group
// (no position, no scale): together the full member snapshot of the source group.
std::vector<types::args::CanvasGroupMemberPatchArgs> build_canvas_group_plan_patches(
    const std::vector<CanvasGroupMemberRef>& members, const std::string& source_group_id,
    const CanvasNewGroupMap& new_groups);

// The canvas rectangles of the members, in order: kind size (an app's for a split) times scale.
std::vector<types::CanvasRect> canvas_member_bounds(const std::vector<CanvasPlanMember>& members);

// The groups that the map gives for the keys; keys it lacks or holds without a group add nothing.
std::set<std::string> collect_member_groups(const std::vector<std::string>& member_keys,
                                            const std::unordered_map<std::string, std::optional<std::string>>& groups);

} // namespace merivane::db
