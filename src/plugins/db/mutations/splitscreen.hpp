#pragma once

#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"
#include "types/args/mutation_groups.hpp"

// The split screen: a context shows one active split, or one app alone on a side, or nothing
// (context_runtime). Apps that enter a split leave their groups; a split made from an app takes
// that app's group. Every check runs before the handler's own writes.
namespace merivane::db {

Result<> splitscreen_create_and_activate_split(DbSqlExecutor& tx,
                                               const types::args::SplitscreenCreateAndActivateArgs& args);
Result<> splitscreen_replace_active_member(DbSqlExecutor& tx,
                                           const types::args::SplitscreenReplaceActiveMemberArgs& args);
Result<> splitscreen_close_member(DbSqlExecutor& tx, const types::args::SplitscreenCloseMemberArgs& args);
Result<> splitscreen_destroy_relation(DbSqlExecutor& tx, const types::args::SplitscreenDestroyRelationArgs& args);

} // namespace merivane::db
