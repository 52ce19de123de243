#pragma once

#include <optional>
#include <vector>

#include "plugins/db/mutations/canvas_member.hpp"
#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"

// The group fallout: when canvas objects leave their places (removed, hidden, pulled into a split,
// moved away), the groups they belonged to are recomputed. The members left behind are split into
// clusters of touching objects; the cluster that holds `target` (else the largest) keeps the group,
// other clusters of two or more get new groups with palette colours, lone members and the leaving
// members end up in no group. The result is applied through `canvas_group_update`, one batch per
// context, inside the caller's transaction.
namespace merivane::db {

inline constexpr std::array<std::string_view, 5> kCanvasGroupPalette = {"#48C2FF", "#FFA348", "#D448FF", "#48FFB6",
                                                                        "#4854FF"};

// Every affected member must be live in a live context of the current owner ("canvas <word> <id>
// is missing or unavailable"); repeated references count once. Members in no group make this a
// no-op that reads nothing more.
Result<> canvas_group_plan_fallout(DbSqlExecutor& tx, const std::vector<CanvasGroupMemberRef>& affected,
                                   const std::optional<CanvasGroupMemberRef>& target);

} // namespace merivane::db
