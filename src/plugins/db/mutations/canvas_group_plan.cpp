/*
 * Recomputes groups after some of their members leave. It looks up the affected members, loads all
 * live members and colours of their groups, and divides those who stay into clusters of touching
 * objects. From the clusters it decides which group id survives, which groups are created and
 * which are deleted, and gathers this into one update record per context. Nothing is written until
 * every group is planned; `canvas_group_update` then checks and applies each record. Sorted sets,
 * maps and clusters keep the order of the work independent of the order in which rows arrive.
 */
#include "plugins/db/mutations/canvas_group_plan.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>

#include "plugins/db/mutations/canvas_group_lookup.hpp"
#include "plugins/db/mutations/canvas_groups.hpp"
#include "plugins/db/mutations/group_plan_helpers.hpp"
#include "plugins/db/mutations/group_plan_order.hpp"
#include "plugins/db/mutations/statements.hpp"
#include "support/random.hpp"

namespace merivane::db {
namespace {

using types::args::CanvasGroupUpdateArgs;

// A member row together with the context and group it was read from; `plan` carries the position
// and scale that the bounds are computed from.
struct FalloutMember {
    CanvasPlanMember plan;
    std::string context_id;
    std::string group_id;
};

// Builds one SELECT per member kind, joined by UNION ALL. The same placeholder list is repeated in
// each branch, so a single parameter vector serves them all. The `kind` literal in each branch
// lets the row reader tell the tables apart.
std::string fallout_members_sql(const std::string& list) {
    std::string sql;
    for (auto kind : kCanvasMemberKinds) {
        if (!sql.empty()) sql += " UNION ALL ";
        sql += fmt::format("SELECT '{}' AS kind, id::text AS id, context_id::text AS context_id, "
                           "group_id::text AS group_id, position_x, position_y, scale FROM {} "
                           "WHERE deleted = false AND group_id IN ({})",
                           canvas_member_word(kind), canvas_member_table(kind).text(), list);
    }
    return sql;
}

// Every column is required: a missing, null or mistyped one fails the whole fallout, since a
// skipped row would leave a member out of the snapshot that the update later demands.
Result<FalloutMember> read_fallout_member_row(const Json& row) {
    auto kind_it = row.find("kind");
    if (kind_it == row.end() || !kind_it->is_string()) return fail("canvas group member kind is invalid");
    auto kind = canvas_member_kind_from_word(kind_it->get<std::string>());
    if (!kind) return fail("canvas group member kind is invalid");
    auto text = [&](const char* column) -> Result<std::string> {
        auto it = row.find(column);
        if (it == row.end() || !it->is_string()) return fail(fmt::format("canvas group member {} is invalid", column));
        return it->get<std::string>();
    };
    auto number = [&](const char* column) -> Result<double> {
        auto it = row.find(column);
        if (it == row.end() || !it->is_number()) return fail(fmt::format("canvas group member {} is invalid", column));
        return it->get<double>();
    };
    FalloutMember m;
    m.plan.member = {*kind, TRY(text("id"))};
    m.context_id = TRY(text("context_id"));
    m.group_id = TRY(text("group_id"));
    m.plan.position_x = TRY(number("position_x"));
    m.plan.position_y = TRY(number("position_y"));
    m.plan.scale = TRY(number("scale"));
    return m;
}

// Connected sets of members under the touch relation, each walked depth first from the first
// member not yet placed.
std::vector<std::vector<CanvasGroupMemberRef>> touching_clusters(const std::vector<CanvasPlanMember>& members) {
    // Touching need not be direct. If A touches B and B touches C, all three form one cluster even
    // when A and C are apart.
    const auto& geometry = types::canvas_geometry();
    const auto bounds = canvas_member_bounds(members);
    std::vector<bool> placed(members.size(), false);
    std::vector<std::vector<CanvasGroupMemberRef>> clusters;
    for (std::size_t start = 0; start < members.size(); ++start) {
        if (placed[start]) continue;
        placed[start] = true;
        std::vector<std::size_t> stack{start};
        std::vector<CanvasGroupMemberRef> cluster;
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            cluster.push_back(members[i].member);
            for (std::size_t j = 0; j < members.size(); ++j) {
                if (placed[j] || !types::canvas_objects_touch(geometry, bounds[i], bounds[j])) continue;
                // Marked when pushed, not when popped, so a member that touches several others
                // enters the stack, and thus the cluster, once.
                placed[j] = true;
                stack.push_back(j);
            }
        }
        std::sort(cluster.begin(), cluster.end(), canvas_member_key_less);
        clusters.push_back(std::move(cluster));
    }
    // The keeper is searched for from the front, so this order decides which cluster keeps the
    // group when no target settles it.
    std::stable_sort(clusters.begin(), clusters.end(), canvas_member_list_less);
    return clusters;
}

bool holds(const std::vector<CanvasGroupMemberRef>& cluster, const CanvasGroupMemberRef& member) {
    return std::any_of(cluster.begin(), cluster.end(),
                       [&](const CanvasGroupMemberRef& m) { return same_canvas_member(m, member); });
}

// Palette colours handed out across one fallout call.
class ColorPicker {
public:
    explicit ColorPicker(std::set<std::string> used) : used_(std::move(used)) {}
    // Takes the first palette colour not yet used, and once all five are used, goes round the
    // palette by the number of colours handed out. If only the first colour is used at the start,
    // four calls return the other four; the fifth has `counter_` at 4 and returns index 4 again,
    // the sixth returns index 0.
    std::string next() {
        std::string color;
        for (auto candidate : kCanvasGroupPalette) {
            if (!used_.contains(std::string(candidate))) {
                color = candidate;
                break;
            }
        }
        if (color.empty()) color = kCanvasGroupPalette[counter_ % kCanvasGroupPalette.size()];
        used_.insert(color);
        ++counter_;
        return color;
    }

private:
    std::set<std::string> used_;
    std::size_t counter_ = 0;
};

} // namespace

Result<> canvas_group_plan_fallout(DbSqlExecutor& tx, const std::vector<CanvasGroupMemberRef>& affected,
                                   const std::optional<CanvasGroupMemberRef>& target) {
    CanvasMemberSet leaving;
    std::set<std::string> touched_groups;
    for (const auto& member : affected) {
        // Looked up with the owner scope, which the later queries by group id do not apply
        // themselves.
        const auto place = TRY(load_canvas_group_member(tx, member));
        if (!place)
            return fail(fmt::format("canvas {} {} is missing or unavailable", canvas_member_word(member.kind), member.id));
        leaving.insert(canvas_member_key(member));
        if (place->group_id) touched_groups.insert(*place->group_id);
    }
    if (touched_groups.empty()) return {};

    const std::string list = sql_uuid_placeholder_list(1, touched_groups.size());
    const std::vector<Json> params(touched_groups.begin(), touched_groups.end());

    auto rows = tx.db_query(fallout_members_sql(list), params);
    if (!rows) return fail(Error::wrap("failed to query canvas group members for fallout", std::move(rows).error()));
    std::vector<FalloutMember> members;
    members.reserve(rows->size());
    for (const auto& row : *rows) members.push_back(TRY(read_fallout_member_row(row)));

    auto color_rows = tx.db_query(
        fmt::format("SELECT id::text AS id, color FROM canvas_group WHERE deleted = false AND id IN ({})", list), params);
    if (!color_rows)
        return fail(Error::wrap("failed to query canvas group colors for fallout", std::move(color_rows).error()));
    std::map<std::string, std::string> colors;
    for (const auto& row : *color_rows) {
        auto id = row.find("id");
        auto color = row.find("color");
        if (id != row.end() && id->is_string() && color != row.end() && color->is_string())
            colors[id->get<std::string>()] = color->get<std::string>();
    }

    // Taken from the rows just read, so each group here has at least one member and
    // `in_group.front()` below is valid.
    std::set<std::string> groups;  // ascending byte order
    for (const auto& m : members)
        if (leaving.contains(canvas_member_key(m.plan.member))) groups.insert(m.group_id);
    // Only colours of the groups being recomputed are reserved; other groups of the context are
    // not looked at.
    std::set<std::string> used;
    for (const auto& g : groups)
        if (auto it = colors.find(g); it != colors.end()) used.insert(it->second);
    ColorPicker picker(std::move(used));

    std::map<std::string, CanvasGroupUpdateArgs> records;  // by context id
    for (const auto& g : groups) {
        std::vector<const FalloutMember*> in_group;
        std::vector<CanvasPlanMember> remaining;
        for (const auto& m : members) {
            if (m.group_id != g) continue;
            in_group.push_back(&m);
            if (!leaving.contains(canvas_member_key(m.plan.member))) remaining.push_back(m.plan);
        }

        const auto clusters = touching_clusters(remaining);
        const std::vector<CanvasGroupMemberRef>* keeper = nullptr;
        // The target counts only if it sits in a cluster of two or more. If it is leaving or
        // stands alone, the choice falls to the first cluster of that size.
        if (target) {
            for (const auto& c : clusters)
                if (c.size() >= 2 && holds(c, *target)) {
                    keeper = &c;
                    break;
                }
        }
        if (keeper == nullptr) {
            for (const auto& c : clusters)
                if (c.size() >= 2) {
                    keeper = &c;
                    break;
                }
        }

        auto& record = records[in_group.front()->context_id];
        record.context_id = in_group.front()->context_id;
        CanvasNewGroupMap assigned;
        // Say A, B, C, D and E share a group, E leaves, A touches B and C touches D. Two clusters
        // remain: the keeper retains the group id, the other gets a fresh id and colour, and E
        // ends up in no group. Had only A remained, there would be no keeper, so A would be
        // released and the group deleted.
        for (const auto& c : clusters) {
            std::optional<std::string> group;
            // Compares addresses, so the loop must go over `clusters` by reference; a copy would
            // never equal the keeper.
            if (&c == keeper) {
                group = g;
            } else if (c.size() >= 2) {
                types::args::CanvasGroupCreateArgs created{random::uuid_v4(), picker.next()};
                group = created.id;
                record.create_groups.push_back(std::move(created));
            }
            for (const auto& member : c) assigned[canvas_member_key(member)] = group;
        }
        if (keeper == nullptr) record.delete_group_ids.push_back(g);

        // Holds leaving and staying members alike, because `canvas_group_update` refuses to take
        // members out of a group unless the patches cover all its live members.
        std::vector<CanvasGroupMemberRef> snapshot;
        snapshot.reserve(in_group.size());
        for (const auto* m : in_group) snapshot.push_back(m->plan.member);
        std::sort(snapshot.begin(), snapshot.end(), canvas_member_key_less);
        // Leaving members have no entry in `assigned`, so their patches name no group.
        auto patches = build_canvas_group_plan_patches(snapshot, g, assigned);
        record.members.insert(record.members.end(), std::make_move_iterator(patches.begin()),
                              std::make_move_iterator(patches.end()));
    }

    // One call per context, since an update record names a single context and its groups and
    // members must all lie there.
    for (const auto& [context_id, record] : records) TRY(canvas_group_update(tx, record));
    return {};
}

} // namespace merivane::db
