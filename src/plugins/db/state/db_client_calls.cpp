#include "plugins/db/state/db_client_calls.hpp"

namespace merivane::db {

Result<Rows> db_worker_readonly_query(const DbState& state, std::string sql, std::vector<Json> params) {
    // Once the worker opened the database, the statement runs here on a reader connection: no
    // hop to the worker thread. Admission (shutdown) and the last error work as for a worker call.
    if (const auto& readers = state.config().worker.readonly_readers; readers && readers->is_open()) {
        TRY(db_state_worker_sender(state));
        if (auto answered = readers->query(sql, params)) {
            db_state_note_worker_result(state, *answered);
            return std::move(*answered);
        }
    }
    return db_state_call<Rows>(state, DbWorkerRequestKind::readonly_query,
                               [sql = std::move(sql), params = std::move(params)](DbWorkerSession& session) {
                                   return db_worker_readonly(session, sql, params);
                               });
}

Result<std::optional<std::string>> db_worker_current_user_query(const DbState& state) {
    return db_state_call<std::optional<std::string>>(state, DbWorkerRequestKind::current_user, db_worker_current_user);
}

} // namespace merivane::db
