#pragma once

#include "plugins/db/state/db_deferred_call.hpp"
#include "plugins/db/state/db_state.hpp"
#include "plugins/db/worker/worker_requests.hpp"
#include "support/json.hpp"
#include "types/db/db_command_records.hpp"

namespace merivane::db {

// Body of `probe_db_embedded`: starts the worker if needed, which opens and migrates the
// database; answers the engine version, the workspace table count and the first open's duration.
// The outcome is recorded in the state's last error.
Result<DbEmbeddedProbe> probe_db_embedded(const DbState& state);

// Body of `get_db_embedded_status`: what the state knows, without starting anything; asks a
// worker that already runs for the blocked-mutation counts (0 and 0 on any failure, logged).
Result<types::DbEmbeddedStatus> get_db_embedded_status(const DbState& state);
// The same without waiting: the counts are asked of a running worker, and `done` gets the status
// on the worker thread (at once when no worker runs).
void post_db_embedded_status(const DbState& state, DbOutcomeHandler<types::DbEmbeddedStatus> done);

} // namespace merivane::db
