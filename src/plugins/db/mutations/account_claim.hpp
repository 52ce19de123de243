#pragma once

#include "plugins/db/mutations/mutation_request.hpp"
#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"
#include "types/args/mutation_context.hpp"

// The account-level writes: the active context of app_state row 1, and the claim that hands the
// anonymous local data to the user who just signed in. Worker thread only, inside the caller's
// mutation transaction.
namespace merivane::db {

inline constexpr const char* kAccountLogTarget = "merivane_lib::plugins::db::mutations::account";

Result<> app_state_set_active(DbSqlExecutor& tx, const types::args::IdMutationArgs& args);
Result<> app_state_clear_active(DbSqlExecutor& tx, const types::args::EmptyMutationArgs& args);

// Moves every row without owner (contexts, browser profiles, tutorial state, statistics consent)
// to the user, marks the moved rows and their contexts' rows as never sent, records the user as
// the last authenticated one and repairs the active context and the default profile. The tutorial
// and consent parts each run under a savepoint: a failure there is undone whole, logged as a
// warning, and the claim goes on. The user id is stored in its canonical lower-case form.
Result<> claim_local_data_for_user(DbSqlExecutor& tx, const ClaimLocalDataForUser& request);

} // namespace merivane::db
