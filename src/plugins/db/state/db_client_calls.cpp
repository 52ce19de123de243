#include "plugins/db/state/db_client_calls.hpp"

namespace merivane::db {

Result<Rows> db_worker_readonly_query(const DbState& state, std::string sql, std::vector<Json> params) {
    return db_state_call<Rows>(state, DbWorkerRequestKind::readonly_query,
                               [sql = std::move(sql), params = std::move(params)](DbWorkerSession& session) {
                                   return db_worker_readonly(session, sql, params);
                               });
}

Result<std::optional<std::string>> db_worker_current_user_query(const DbState& state) {
    return db_state_call<std::optional<std::string>>(state, DbWorkerRequestKind::current_user, db_worker_current_user);
}

} // namespace merivane::db
