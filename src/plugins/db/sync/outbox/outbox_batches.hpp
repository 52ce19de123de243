#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/db/engine/pg_connection.hpp"
#include "plugins/db/sync/outbox/outbox_collect.hpp"
#include "plugins/db/sync/sync_sql.hpp"

// The outbox batches and their transactions: storing a batch with its mutations, the status
// moves of a sent batch, the recovery of batches whose sender vanished, the clean-up of finished
// ones and the write preparation that hands out the next batch. Worker thread.
namespace merivane::db {

inline constexpr const char* kSyncTransactionFailed = "failed to run sync transaction";
inline constexpr const char* kRecoveredStuckSending = "Recovered stuck sending batch";
inline constexpr std::uint64_t kDefaultWriteRetryDelayMs = 30000;

// A batch handed to the write tick: its id and its stored request, with the request's body text
// when the batch was built by this preparation (empty for a stored one, whose body is written from
// `request`).
struct PreparedOutboxBatch {
    std::string client_batch_id;
    Json request;
    std::string request_text;
};

// BEGIN, `steps`, COMMIT (ROLLBACK on any failure); a failure comes back wrapped in
// "failed to run sync transaction". BEGIN travels with the first statement; `steps` may end the
// transaction itself with its last statement (`DbTransaction::query_cached_then_commit`).
Result<> run_sync_transaction(PgConnection& conn, const std::function<Result<>(DbTransaction&)>& steps);
// The last statement of a sync transaction and its COMMIT, in one round trip; a failure of the
// statement is "failed to execute sync SQL" and leaves the transaction to be rolled back.
Result<> sync_execute_then_commit(DbTransaction& tx, std::string_view statement, const std::vector<Json>& params);
// The last statements of a sync transaction and its COMMIT, in one round trip: the rows of each.
// A statement's failure (under its sync text) leaves the transaction to be rolled back, and none
// after it runs.
Result<std::vector<Rows>> sync_run_then_commit(DbTransaction& tx, std::vector<SyncStatement> statements);

// Stores a new batch of the mutations ('pending'); answers its id and request.
Result<PreparedOutboxBatch> create_outbox_batch(PgConnection& conn, const std::string& user_id,
                                                std::vector<Json> mutations);
// The same for collected mutations, whose texts make the stored request and its rows.
Result<PreparedOutboxBatch> create_outbox_batch(PgConnection& conn, const std::string& user_id,
                                                CollectedOutboxMutations collected);
// The statements of storing one batch, inside the caller's transaction.
Result<> sync_outbox_insert_batch(SyncSql& tx, const std::string& client_batch_id, const std::string& user_id,
                                  const std::string& request_hash, const Json& request);
Result<> sync_outbox_mark_sending(PgConnection& conn, const std::string& client_batch_id);
// `delay_ms` none: 30000.
Result<> sync_outbox_mark_retryable(PgConnection& conn, const std::string& client_batch_id,
                                    std::optional<std::uint64_t> delay_ms, const std::string& error);
Result<> sync_outbox_mark_terminal(PgConnection& conn, const std::string& client_batch_id, const std::string& error);
// Batches 'sending' for 2 minutes or more become 'failed_retryable', due at once.
Result<> sync_outbox_recover_stuck_sending(PgConnection& conn, const std::string& user_id);
// The clean-up of finished outbox rows older than 72 hours.
Result<> sync_write_prepare_transaction(PgConnection& conn, const std::string& user_id);
// Its two deletions (echoed mutations, then finished batches without mutations), each taking the
// user ($1) and the age ($2), for reading their plans.
std::vector<std::string_view> sync_outbox_cleanup_statements();

// The write preparation: clean-up and recovery, then the oldest due batch, else nothing while
// one is in flight, else a new batch of at most `limit` mutations (marked 'sending').
Result<std::optional<PreparedOutboxBatch>> sync_write_preparation(PgConnection& conn, SyncSql& sql,
                                                                  const std::string& user_id, std::uint64_t limit);

// The PostgreSQL text form of a text array, bound as a text[] parameter.
std::string sql_text_array_literal(const std::vector<std::string>& items);

} // namespace merivane::db
