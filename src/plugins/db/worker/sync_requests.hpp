#pragma once

#include <optional>
#include <string>

#include "plugins/db/sync/shape/apply_transaction.hpp"
#include "plugins/db/sync/shape/shape_state.hpp"
#include "plugins/db/sync/outbox/outbox_batches.hpp"
#include "plugins/db/sync/outbox/write_response.hpp"
#include "plugins/db/worker/worker_session.hpp"

// The worker's work for the read side of server sync, run on the worker thread.
namespace merivane::db {

// The read preparation, statement by statement on the plain connection.
Result<ShapeFetchGroups> db_worker_sync_read_preparation(DbWorkerSession& session, const std::string& user_id);
// One shape state update on the plain connection.
Result<> db_worker_sync_shape_state_update(DbWorkerSession& session, const std::string& user_id,
                                           const std::string& shape_key, const std::string& status,
                                           const std::optional<std::string>& last_error);

// The write preparation: the next batch to send (already 'sending'), or none.
Result<std::optional<PreparedOutboxBatch>> db_worker_sync_write_preparation(DbWorkerSession& session,
                                                                            const std::string& user_id,
                                                                            std::uint64_t limit);
// The backend's answer to a sent batch: checked, then applied in one transaction.
Result<WriteResponseCounts> db_worker_sync_write_response_apply(DbWorkerSession& session, const std::string& user_id,
                                                                const std::string& client_batch_id, const Json& response);
// A sent batch to be retried after `delay_ms` (none: 30000), or failed for good.
Result<> db_worker_sync_retryable_write_update(DbWorkerSession& session, std::optional<std::uint64_t> delay_ms,
                                               const std::string& client_batch_id, const std::string& error);
Result<> db_worker_terminal_sync_write_update(DbWorkerSession& session, const std::string& client_batch_id,
                                              const std::string& error);

} // namespace merivane::db
