#include "plugins/db/worker/sync_requests.hpp"

namespace merivane::db {

Result<ShapeFetchGroups> db_worker_sync_read_preparation(DbWorkerSession& session, const std::string& user_id) {
    return prepare_sync_read(session.executor(), user_id);
}

Result<> db_worker_sync_shape_state_update(DbWorkerSession& session, const std::string& user_id,
                                           const std::string& shape_key, const std::string& status,
                                           const std::optional<std::string>& last_error) {
    return update_shape_state_status(session.executor(), user_id, shape_key, status, last_error);
}

} // namespace merivane::db
