/*
 * Hands each sync request to the function that does its database work, giving it the session's
 * connection, its executor or both, and returns that function's result or error unchanged. Nothing
 * is kept here between calls. The session is not opened here either: the worker loop does that
 * before it runs a request.
 */
#include "plugins/db/worker/sync_requests.hpp"

namespace merivane::db {

Result<ShapeFetchGroups> db_worker_sync_read_preparation(DbWorkerSession& session, const std::string& user_id) {
    return prepare_sync_read(session.executor(), user_id);
}

Result<> db_worker_sync_shape_state_update(DbWorkerSession& session, const std::string& user_id,
                                           const std::string& shape_key, const std::string& status,
                                           const std::optional<std::string>& last_error) {
    // An absent `last_error` is passed on as none, which stays distinct from an empty text.
    return update_shape_state_status(session.executor(), user_id, shape_key, status, last_error);
}

Result<std::optional<PreparedOutboxBatch>> db_worker_sync_write_preparation(DbWorkerSession& session,
                                                                            const std::string& user_id,
                                                                            std::uint64_t limit) {
    return sync_write_preparation(session.connection(), session.executor(), user_id, limit);
}

Result<WriteResponseCounts> db_worker_sync_write_response_apply(DbWorkerSession& session, const std::string& user_id,
                                                                const std::string& client_batch_id, const Json& response) {
    return sync_write_response_apply(session.connection(), session.executor(), user_id, client_batch_id, response);
}

Result<> db_worker_sync_retryable_write_update(DbWorkerSession& session, std::optional<std::uint64_t> delay_ms,
                                               const std::string& client_batch_id, const std::string& error) {
    // The batch id goes before the delay here, the reverse of this function's own parameters. An
    // absent delay is passed on as none, not zero, so the default is applied further down.
    return sync_outbox_mark_retryable(session.connection(), client_batch_id, delay_ms, error);
}

Result<> db_worker_terminal_sync_write_update(DbWorkerSession& session, const std::string& client_batch_id,
                                              const std::string& error) {
    // No user id goes along: `client_batch_id` alone names the batch.
    return sync_outbox_mark_terminal(session.connection(), client_batch_id, error);
}

} // namespace merivane::db
