#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plugins/db/state/db_state.hpp"
#include "plugins/db/mutations/mutation_request.hpp"
#include "plugins/db/engine/pg_connection.hpp"

namespace merivane::db {

// One read-only statement (see DbWorkerSession::readonly_query): through the worker until it has
// opened the database, then on the calling thread over the read-only connections; recorded.
Result<Rows> db_worker_readonly_query(const DbState& state, std::string sql, std::vector<Json> params);
// The last authenticated user's id as UUID text, or none; recorded.
Result<std::optional<std::string>> db_worker_current_user_query(const DbState& state);

// One mutation through the worker's write path; answers whether a synchronised table was
// touched. Not recorded.
Result<bool> db_worker_mutation(const DbWorkerSender& sender, MutationRequest request, const DbCallOptions& options = {});
// The pages' mutation path: the mutation call, its outcome recorded, and an early sync write tick
// when it touched a synchronised table.
Result<> db_state_execute_mutation(const DbState& state, MutationRequest request);

} // namespace merivane::db
