#pragma once

#include <vector>

#include "plugins/db/mutations/canvas_member.hpp"
#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"
#include "types/args/mutation_canvas.hpp"

// Removal of canvas objects for good. A split never outlives one of its apps, so removing an app
// removes every live split that shows it; the groups of everything removed go through the group
// fallout first. An object that is not live, or not the current owner's, is skipped: removing it
// succeeds and writes nothing.
namespace merivane::db {

Result<> canvas_members_remove(DbSqlExecutor& tx, const types::args::CanvasObjectRemoveArgs& args,
                               CanvasGroupMemberKind kind);

// "canvas members to delete must not contain duplicates" when one (kind, id) is listed twice.
Result<> canvas_members_remove_cascade(DbSqlExecutor& tx, const std::vector<CanvasGroupMemberRef>& members);

} // namespace merivane::db
