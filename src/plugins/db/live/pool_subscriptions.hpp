#pragma once

#include "plugins/db/state/db_state.hpp"
#include "types/db/db_command_records.hpp"

namespace merivane::db {

// Bodies of the two pool subscription commands: one worker request each, answered with the
// pool's current rows; the outcome is recorded in the state's last error. Nothing is registered:
// later changes reach every window through the change events.
Result<types::SubscribePoolChangesOutput> db_subscribe_pool_changes(const DbState& state,
                                                                    types::args::SubscribePoolChangesInput input);
Result<types::SubscribePoolSnapshotOutput> db_subscribe_pool_snapshot(const DbState& state,
                                                                      types::args::SubscribePoolSnapshotInput input);

} // namespace merivane::db
