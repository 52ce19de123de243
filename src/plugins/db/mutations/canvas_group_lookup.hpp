#pragma once

#include <optional>
#include <string>

#include "plugins/db/mutations/canvas_member.hpp"
#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"

// Lookups of canvas group members and groups, each within the owner scope read from app_state
// row 1 inside its statement (except `load_canvas_group_members`, see there).
namespace merivane::db {

struct CanvasMemberPlace {
    std::string context_id;
    std::optional<std::string> group_id;
};

// The member's context and current group when it is live in a live context of the current owner;
// none otherwise. "member.id must be a non-empty string" for an empty id; a failed query gives
// "failed to query canvas <word> <id>" with the engine's error.
Result<std::optional<CanvasMemberPlace>> load_canvas_group_member(DbSqlExecutor& tx, const CanvasGroupMemberRef& member);

// The group's context when the group is live and lies in a live context of the current owner.
Result<std::optional<std::string>> load_canvas_group_context(DbSqlExecutor& tx, const std::string& group_id);

// The live members of a group. No owner condition: only for groups the caller has checked.
Result<CanvasMemberSet> load_canvas_group_members(DbSqlExecutor& tx, const std::string& group_id);

// `load_canvas_group_member`, with none refused as "canvas <word> <id> is missing or unavailable"
// and another context as "canvas <word> <id> belongs to another context".
Result<CanvasMemberPlace> require_context_canvas_group_member(DbSqlExecutor& tx, const CanvasGroupMemberRef& member,
                                                              const std::string& context_id);

} // namespace merivane::db
