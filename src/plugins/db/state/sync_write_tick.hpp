#pragma once

#include <cstdint>

#include "plugins/db/state/sync_read_tick.hpp"

namespace merivane::db {

// One write tick: the next outbox batch from the worker, posted to "/sync/writes", the answer
// recorded through the worker (applied, retry later, or failed for good). At most one batch.
// Blocking: a blocking-pool thread.
Result<DbSyncTickOutput> sync_write_tick(const DbSyncTimings& timings, const DbState& state,
                                         const DbSyncTickEnvironment& env, std::uint64_t generation);

} // namespace merivane::db
