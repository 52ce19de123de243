#pragma once

#include "plugins/db/mutations/mutation_request.hpp"
#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"
#include "types/args/mutation_context.hpp"

// Contexts: create, change, archive, remove, leave and switch the active one, and move one to
// another browser profile. Every existing context is looked up within the current owner's scope.
// Worker thread only, inside the caller's mutation transaction.
namespace merivane::db {

Result<> context_create(DbSqlExecutor& tx, const types::args::ContextCreateArgs& args);
Result<> context_update(DbSqlExecutor& tx, const types::args::ContextUpdateArgs& args);
// One handler for both: `archived` is the new flag.
Result<> context_set_archived(DbSqlExecutor& tx, const types::args::IdMutationArgs& args, bool archived);
// A missing, deleted or foreign context is success without change.
Result<> context_remove(DbSqlExecutor& tx, const types::args::IdMutationArgs& args);
Result<> context_leave(DbSqlExecutor& tx, const types::args::ContextIdMutationArgs& args);
Result<> context_switch_active(DbSqlExecutor& tx, const types::args::ContextSwitchActiveArgs& args);
// Refuses the active context ("cef_profile.context_active"); the caller closes its tabs.
Result<> switch_context_cef_profile_mutation(DbSqlExecutor& tx, const SwitchContextCefProfileMutation& request);

} // namespace merivane::db
