#pragma once

#include <map>
#include <string>
#include <string_view>

#include "plugins/db/mutations/canvas_member.hpp"
#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"
#include "types/args/mutation_groups.hpp"

// The two group mutations. `canvas_group_update` checks a whole batch against the current rows
// (ownership, staleness through each patch's expected group, full member snapshots of every group
// it changes, at least two live members per surviving group) before it writes anything; writes
// then follow in the order the schema needs: new groups, member rows, deleted groups.
namespace merivane::db {

Result<> canvas_group_update(DbSqlExecutor& tx, const types::args::CanvasGroupUpdateArgs& args);

// Deletes a live group of the current owner; an unknown, deleted or foreign group is ignored.
Result<> canvas_group_dissolve(DbSqlExecutor& tx, const types::args::CanvasGroupDissolveArgs& args);

// Writes one patch: group_id always (null for none), then position and scale when given.
Result<> update_canvas_group_member(DbSqlExecutor& tx, const types::args::CanvasGroupMemberPatchArgs& patch);

// For every group that a patch changes (moves a member out of it, or repositions or rescales one
// of its members), the members of all patches that name it as their expected group.
std::map<std::string, CanvasMemberSet> collect_canvas_group_snapshots(const types::args::CanvasGroupUpdateArgs& args);

// "#" followed by exactly 6 or 8 hexadecimal digits.
bool is_canvas_group_color(std::string_view color);

} // namespace merivane::db
