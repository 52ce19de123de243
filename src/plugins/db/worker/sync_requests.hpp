#pragma once

#include <optional>
#include <string>

#include "plugins/db/sync/shape/apply_transaction.hpp"
#include "plugins/db/sync/shape/shape_state.hpp"
#include "plugins/db/worker/worker_session.hpp"

// The worker's work for the read side of server sync, run on the worker thread.
namespace merivane::db {

// The read preparation, statement by statement on the plain connection.
Result<ShapeFetchGroups> db_worker_sync_read_preparation(DbWorkerSession& session, const std::string& user_id);
// One shape state update on the plain connection.
Result<> db_worker_sync_shape_state_update(DbWorkerSession& session, const std::string& user_id,
                                           const std::string& shape_key, const std::string& status,
                                           const std::optional<std::string>& last_error);

} // namespace merivane::db
