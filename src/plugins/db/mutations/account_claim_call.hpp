#pragma once

#include <string>

#include "plugins/db/state/db_state.hpp"
#include "support/result.hpp"

namespace merivane::db {

// The database step of a sign-in: sends the claim of the anonymous local data for `user_id`
// through the worker and waits for it. A worker that cannot be reached is returned unrecorded;
// the claim's own outcome is recorded in the state's last error. Blocks: not on an I/O thread.
Result<> db_state_claim_local_data(const DbState& state, const std::string& user_id);

} // namespace merivane::db
