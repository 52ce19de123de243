#include "plugins/db/mutations/account_claim_call.hpp"

#include "plugins/db/state/db_client_calls.hpp"

namespace merivane::db {

Result<> db_state_claim_local_data(const DbState& state, const std::string& user_id) {
    auto sender = TRY(db_state_worker_sender(state));
    auto claimed = db_worker_mutation(sender, ClaimLocalDataForUser{user_id}, state.call_options());
    db_state_note_worker_result(state, claimed);
    if (!claimed) return fail(std::move(claimed).error());
    return {};
}

} // namespace merivane::db
