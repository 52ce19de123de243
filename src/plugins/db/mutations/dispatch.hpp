#pragma once

#include "plugins/db/mutations/mutation_request.hpp"
#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"

namespace merivane::db {

// Runs the handler of the request inside the open mutation transaction and returns its outcome
// unchanged: no validation, logging or transaction control of its own. Worker thread only.
Result<> execute_mutation_dispatch(DbSqlExecutor& tx, const MutationRequest& request);

} // namespace merivane::db
