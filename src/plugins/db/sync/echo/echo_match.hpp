#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plugins/db/sync/catalogue.hpp"
#include "plugins/db/sync/sync_sql.hpp"

// Recognising the server's echo of an own outbox mutation and settling it. Worker thread, inside
// a sync transaction.
namespace merivane::db {

struct EchoMatch {
    std::string client_mutation_id;
    std::string op;
    std::optional<std::string> sent_at;
    bool latest = false;
};

// The row scope of a statement on `table` aliased "target", the row id $1 and the user $2.
std::string sync_row_scope(const SyncTableDef& table);
// The same scope tested on each row (a scalar subquery on the parent's key), for a statement that
// reads its rows by key: as a join the planner may read every row of the parent context instead.
std::string sync_row_scope_filter(const SyncTableDef& table);

Result<std::optional<EchoMatch>> find_waiting_echo_mutations(SyncSql& sql, const std::string& user_id,
                                                             std::string_view shape_key, const std::string& row_id,
                                                             const std::optional<std::string>& last_client_mutation_id,
                                                             const std::optional<std::string>& op_filter);
Result<std::optional<EchoMatch>> find_echo_mutation_by_client_id(SyncSql& sql, const std::string& user_id,
                                                                 std::string_view shape_key, const std::string& row_id,
                                                                 const std::string& client_mutation_id,
                                                                 const std::optional<std::string>& op_filter);
Result<> mark_row_sent_to_server(SyncSql& sql, const SyncTableDef& table, const std::string& user_id,
                                 const std::string& row_id, bool insert, const std::string& sent_at);
Result<> mark_echoed_row_sent(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                              const std::string& row_id, const EchoMatch& match);
Result<> touch_row_as_own_echo(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                               const std::string& row_id, const EchoMatch& match);
Result<> mark_mutation_echoed(SyncSql& sql, const std::string& user_id, const std::string& client_mutation_id);
// The statement of mark_batch_echoed: $1 the user id, $2 the client batch id. The batch's
// mutations are read through the batch index alone (OFFSET 0 keeps the other conditions out of
// the lookup, which the planner may otherwise meet with a read of every mutation of the user).
inline constexpr const char* kMarkBatchEchoedStatement =
    "UPDATE sync_outbox_batch SET status = 'echoed', echoed_at = now(), last_error = NULL "
    "WHERE user_id = $1::uuid AND client_batch_id = $2 AND status IN ('pending', 'sending', 'failed_retryable', "
    "'failed_terminal', 'acked', 'acked_with_rejections') AND NOT EXISTS (SELECT 1 FROM (SELECT user_id, status "
    "FROM sync_outbox_mutation WHERE client_batch_id = $2 OFFSET 0) AS mutation WHERE mutation.user_id = $1::uuid "
    "AND mutation.status <> 'echoed')";
Result<> mark_batch_echoed(SyncSql& sql, const std::string& user_id, const std::string& client_batch_id);
// mark_batch_echoed of each batch, in one statement.
Result<> mark_batches_echoed(SyncSql& sql, const std::string& user_id, const std::vector<std::string>& client_batch_ids);
Result<> requeue_row_as_new(SyncSql& sql, const SyncTableDef& table, const std::string& user_id,
                            const std::string& row_id, const std::string& sent_at);
Result<bool> has_pending_local_upsert(SyncSql& sql, const std::string& user_id, std::string_view shape_key,
                                      const std::string& row_id);
Result<std::optional<std::string>> latest_sent_delete_sent_at(SyncSql& sql, const std::string& user_id,
                                                              std::string_view shape_key, const std::string& row_id);

} // namespace merivane::db
