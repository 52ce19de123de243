/*
 * Matches a row coming back from the server to the outbox mutation that caused it, then settles
 * that mutation. A found mutation becomes an EchoMatch, whose `latest` is false when the row has a
 * newer open change; the functions that take a match then leave the row alone. Mutations are
 * settled before their batch, because a batch turns echoed only when none of the user's mutations
 * in it has another status. Row flags are guarded by comparing updated_at with the batch's send
 * time, so a later edit is not taken for sent. Nothing here commits: the caller's transaction
 * holds all the steps together.
 */
#include "plugins/db/sync/echo/echo_match.hpp"

#include "plugins/db/records/lenient_readers.hpp"
#include "plugins/db/sync/outbox/outbox_batches.hpp"

#include <set>

namespace merivane::db {
namespace {


// LIMIT 2 is enough to tell a single waiting mutation from several, which
// find_waiting_echo_mutations treats as no match. The left join keeps a mutation that has no batch
// row, with a null sent_at.
constexpr const char* kWaitingByRowSql =
    "SELECT mutation.client_mutation_id, mutation.op, mutation.created_at::text AS created_at, "
    "batch.sent_at::text AS sent_at FROM sync_outbox_mutation mutation "
    "LEFT JOIN sync_outbox_batch batch ON batch.client_batch_id = mutation.client_batch_id "
    "WHERE mutation.user_id = $1::uuid AND mutation.table_key = $2 AND mutation.pk_hash = $3 "
    "AND mutation.status = 'accepted_waiting_echo' AND ($4::text IS NULL OR mutation.op = $4) "
    "ORDER BY mutation.created_at ASC LIMIT 2";
// Accepts more states than the search by row: a mutation named by its id also matches before its
// acceptance is recorded, as the echo may arrive first. One already echoed, rejected or failed for
// good does not match.
constexpr const char* kByClientIdSql =
    "SELECT mutation.client_mutation_id, mutation.op, mutation.created_at::text AS created_at, "
    "batch.sent_at::text AS sent_at FROM sync_outbox_mutation mutation "
    "LEFT JOIN sync_outbox_batch batch ON batch.client_batch_id = mutation.client_batch_id "
    "WHERE mutation.user_id = $1::uuid AND mutation.table_key = $2 AND mutation.pk_hash = $3 "
    "AND mutation.client_mutation_id = $4 "
    "AND mutation.status IN ('pending_send', 'sending', 'accepted_waiting_echo', 'failed_retryable') "
    "AND ($5::text IS NULL OR mutation.op = $5) LIMIT 1";
// Strictly later than $4, so the mutation whose own created_at is passed in is not counted as
// newer than itself.
constexpr const char* kNewerOpenSql =
    "SELECT EXISTS (SELECT 1 FROM sync_outbox_mutation WHERE user_id = $1::uuid AND table_key = $2 "
    "AND pk_hash = $3 AND status IN ('pending_send', 'sending', 'accepted_waiting_echo', 'failed_retryable') "
    "AND created_at > $4::timestamptz) AS exists";
// Gives no row unless the mutation's batch has a send time; mark_echoed_row_sent then has nothing
// to compare the row with and stops.
constexpr const char* kSentAtOfMutationSql =
    "SELECT batch.sent_at::text AS sent_at FROM sync_outbox_mutation mutation "
    "INNER JOIN sync_outbox_batch batch ON batch.client_batch_id = mutation.client_batch_id "
    "WHERE mutation.user_id = $1::uuid AND mutation.client_mutation_id = $2 AND batch.sent_at IS NOT NULL";
constexpr const char* kMutationKeySql =
    "SELECT table_key, pk_hash, created_at::text AS created_at FROM sync_outbox_mutation "
    "WHERE user_id = $1::uuid AND client_mutation_id = $2";
// Settles the named mutation whatever its status, and with it the row's waiting ones created no
// later, which the echo of a later change covers. With changes from 10:00 and 10:05 both waiting,
// the echo of the second settles both, while the echo of the first leaves the second waiting.
// COALESCE keeps the first echo time when the statement is repeated.
constexpr const char* kMarkEchoedSql =
    "UPDATE sync_outbox_mutation SET status = 'echoed', echoed_at = COALESCE(echoed_at, now()), "
    "updated_at = now(), last_error = NULL WHERE user_id = $1::uuid AND (client_mutation_id = $2 OR "
    "(table_key = $3 AND pk_hash = $4 AND created_at <= $5::timestamptz AND status = 'accepted_waiting_echo')) "
    "RETURNING client_batch_id";
// The same for a set of batches ($2, a text array), read by key: the user's batches named by
// their key as an array computed first (its length unknown to the planner, so the key's index is
// its cheapest path), and each batch's mutations through the batch index alone (the OFFSET 0
// keeps the other conditions out of the lookup, which the planner may otherwise meet with a read
// of every mutation or batch of the user).
constexpr const char* kMarkBatchesEchoedSql =
    "UPDATE sync_outbox_batch AS batch SET status = 'echoed', echoed_at = now(), last_error = NULL WHERE "
    "batch.client_batch_id = ANY(ARRAY(SELECT found.client_batch_id FROM unnest($2::text[]) AS asked(id) CROSS JOIN "
    "LATERAL (SELECT client_batch_id, user_id, status FROM sync_outbox_batch WHERE client_batch_id = asked.id OFFSET 0) "
    "AS found WHERE found.user_id = $1::uuid AND found.status IN ('pending', 'sending', 'failed_retryable', "
    "'failed_terminal', 'acked', 'acked_with_rejections'))) AND NOT EXISTS (SELECT 1 FROM (SELECT mutation.user_id, "
    "mutation.status FROM sync_outbox_mutation mutation WHERE mutation.client_batch_id = batch.client_batch_id OFFSET 0) "
    "AS mutation WHERE mutation.user_id = $1::uuid AND mutation.status <> 'echoed')";
// Only the row's newest mutation is judged: an open insert followed by a delete answers false.
constexpr const char* kPendingUpsertSql =
    "SELECT (op IN ('insert', 'update') AND status IN ('pending_send', 'sending', 'failed_retryable', "
    "'accepted_waiting_echo')) AS pending FROM sync_outbox_mutation WHERE user_id = $1::uuid AND table_key = $2 "
    "AND pk_hash = $3 ORDER BY created_at DESC LIMIT 1";
// Reads the newest mutation whatever its op and leaves the test to latest_sent_delete_sent_at. A
// filter on deletes here would bring up an old delete behind a newer insert.
constexpr const char* kLatestDeleteSql =
    "SELECT mutation.op, mutation.status, batch.sent_at::text AS sent_at FROM sync_outbox_mutation mutation "
    "LEFT JOIN sync_outbox_batch batch ON batch.client_batch_id = mutation.client_batch_id "
    "WHERE mutation.user_id = $1::uuid AND mutation.table_key = $2 AND mutation.pk_hash = $3 "
    "ORDER BY mutation.created_at DESC LIMIT 1";

// A null parameter makes the IS NULL test in the statements true, which turns the op filter off.
Json echo_nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Result<EchoMatch> read_echo_match(SyncSql& sql, const std::string& user_id, std::string_view shape_key,
                                  const std::string& pk_hash, const Json& row) {
    if (!row.is_object()) return fail("outbox echo row must be object");
    EchoMatch match;
    match.client_mutation_id = TRY(row_string_field(row, "client_mutation_id"));
    const auto created_at = TRY(row_string_field(row, "created_at"));
    match.latest = !TRY(sync_sql_query_flag(sql, kNewerOpenSql, {user_id, std::string(shape_key), pk_hash, created_at}));
    match.op = TRY(row_string_field(row, "op"));
    // Null when the mutation has no batch or the batch was not sent yet; the match is still valid
    // then, just without a send time.
    if (auto it = row.find("sent_at"); it != row.end() && it->is_string()) match.sent_at = it->get<std::string>();
    return match;
}

} // namespace

// The user is fixed as $2, so a statement built with this must bind the user id second. A table
// owned through its context has the owner checked on the parent row instead of on its own.
std::string sync_row_scope(const SyncTableDef& table) {
    if (table.owned_through_context)
        return "EXISTS (SELECT 1 FROM context WHERE context.id = target.context_id AND context.user_id = $2::uuid)";
    return "target.user_id = $2::uuid";
}

// Without a parent context the subquery gives null, which COALESCE turns into false, so that
// branch answers only true or false.
std::string sync_row_scope_filter(const SyncTableDef& table) {
    if (table.owned_through_context)
        return "COALESCE((SELECT context.user_id = $2::uuid FROM context WHERE context.id = target.context_id), false)";
    return "target.user_id = $2::uuid";
}

// A given mutation id decides alone: if it finds nothing, the search by row is not tried as well.
Result<std::optional<EchoMatch>> find_waiting_echo_mutations(SyncSql& sql, const std::string& user_id,
                                                             std::string_view shape_key, const std::string& row_id,
                                                             const std::optional<std::string>& last_client_mutation_id,
                                                             const std::optional<std::string>& op_filter) {
    if (last_client_mutation_id)
        return find_echo_mutation_by_client_id(sql, user_id, shape_key, row_id, *last_client_mutation_id, op_filter);
    const auto pk_hash = sync_row_pk_hash(row_id);
    auto rows = TRY(sync_sql_query_rows(sql, kWaitingByRowSql, {user_id, std::string(shape_key), pk_hash, echo_nullable(op_filter)}));
    // No waiting mutation and two of them both end as "no match": with two, nothing tells which
    // one the row echoes.
    if (rows.size() != 1) return std::optional<EchoMatch>();
    return std::optional<EchoMatch>(TRY(read_echo_match(sql, user_id, shape_key, pk_hash, rows[0])));
}

// The id is not enough by itself: user, table key and row hash must agree too, so an id that comes
// back on a different row gives an empty result.
Result<std::optional<EchoMatch>> find_echo_mutation_by_client_id(SyncSql& sql, const std::string& user_id,
                                                                 std::string_view shape_key, const std::string& row_id,
                                                                 const std::string& client_mutation_id,
                                                                 const std::optional<std::string>& op_filter) {
    const auto pk_hash = sync_row_pk_hash(row_id);
    auto row = TRY(sync_sql_query(sql, kByClientIdSql,
                                  {user_id, std::string(shape_key), pk_hash, client_mutation_id, echo_nullable(op_filter)}));
    if (!row) return std::optional<EchoMatch>();
    return std::optional<EchoMatch>(TRY(read_echo_match(sql, user_id, shape_key, pk_hash, *row)));
}

// Marks the row sent unless it was edited after `sent_at`. For a batch sent at 10:00:05, a row
// last updated at 10:00:05 is marked, while one updated at 10:00:07 keeps its flag as it was.
Result<> mark_row_sent_to_server(SyncSql& sql, const SyncTableDef& table, const std::string& user_id,
                                 const std::string& row_id, bool insert, const std::string& sent_at) {
    // A table name cannot be a bound parameter and is joined into the SQL text, so it has to pass
    // the identifier check first.
    TRY(sync_check_identifier(table.table));
    const std::string name(table.table);
    TRY(sync_sql_execute(sql,
                         "UPDATE " + name + " AS target SET sent_to_server = true WHERE target.id = $1::uuid AND " +
                             sync_row_scope(table) + " AND target.updated_at <= $3::timestamptz",
                         {row_id, user_id, sent_at}));
    // No time condition here: the insert has reached the server, so the row is no longer new even
    // if it was edited since.
    if (insert)
        TRY(sync_sql_execute(sql,
                             "UPDATE " + name + " AS target SET new = false WHERE target.id = $1::uuid AND " +
                                 sync_row_scope(table),
                             {row_id, user_id}));
    return {};
}

// Succeeds without touching the row when a newer change is open or the batch has no send time.
Result<> mark_echoed_row_sent(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                              const std::string& row_id, const EchoMatch& match) {
    if (!match.latest) return {};
    auto sent_at = TRY(sync_sql_query_text(sql, kSentAtOfMutationSql, {user_id, match.client_mutation_id}));
    if (!sent_at) return {};
    return mark_row_sent_to_server(sql, table, user_id, row_id, match.op == "insert", *sent_at);
}

Result<> touch_row_as_own_echo(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                               const std::string& row_id, const EchoMatch& match) {
    if (!match.latest) return {};
    TRY(mark_echoed_row_sent(sql, user_id, table, row_id, match));
    // Must come before the UPDATE below, so that the update runs with the setting on.
    TRY(sync_sql_set_local(sql, kSettingOwnEcho, true));
    TRY(sync_check_identifier(table.table));
    // Writing updated_at back to itself keeps the value, yet still fires whatever update triggers
    // the table has. A fresh time would make the row look edited after it was sent.
    return sync_sql_execute(sql,
                            "UPDATE " + std::string(table.table) +
                                " AS target SET updated_at = target.updated_at WHERE target.id = $1::uuid AND " +
                                sync_row_scope(table),
                            {row_id, user_id});
}

// An unknown mutation id is an error here, not a no-op. The key and creation time are read first
// because the UPDATE needs them to reach the row's earlier waiting mutations.
Result<> mark_mutation_echoed(SyncSql& sql, const std::string& user_id, const std::string& client_mutation_id) {
    auto row = TRY(sync_sql_query(sql, kMutationKeySql, {user_id, client_mutation_id}));
    if (!row) return fail("sync outbox echo mutation not found");
    if (!row->is_object()) return fail("sync outbox echo mutation row must be object");
    const auto table_key = TRY(row_string_field(*row, "table_key"));
    const auto pk_hash = TRY(row_string_field(*row, "pk_hash"));
    const auto created_at = TRY(row_string_field(*row, "created_at"));
    auto returned = TRY(sync_sql_query_rows(sql, kMarkEchoedSql, {user_id, client_mutation_id, table_key, pk_hash, created_at}));
    // Earlier mutations may sit in other batches, so the returned batch ids are tried one by one.
    // This has to follow the UPDATE, since a mutation not yet echoed holds its batch back.
    for (const auto& batch : read_client_batch_ids(std::move(returned))) TRY(mark_batch_echoed(sql, user_id, batch));
    return {};
}

// Succeeds without a change while a mutation of the batch is still unsettled, so it can be called
// after each one: with three mutations, the call after the third settles the batch. A batch
// already echoed keeps its echoed_at.
Result<> mark_batch_echoed(SyncSql& sql, const std::string& user_id, const std::string& client_batch_id) {
    return sync_sql_execute(sql, kMarkBatchEchoedStatement, {user_id, client_batch_id});
}

Result<> mark_batches_echoed(SyncSql& sql, const std::string& user_id, const std::vector<std::string>& client_batch_ids) {
    if (client_batch_ids.empty()) return {};
    return sync_sql_execute(sql, kMarkBatchesEchoedSql, {user_id, sql_text_array_literal(client_batch_ids)});
}

// The counterpart of mark_row_sent_to_server: it takes the row only if it was edited strictly
// after `sent_at`, and makes it an unsent insert again. With a send time of 10:00:05, an edit at
// 10:00:05 is left and one at 10:00:06 is requeued. A deleted row stays as it is.
Result<> requeue_row_as_new(SyncSql& sql, const SyncTableDef& table, const std::string& user_id,
                            const std::string& row_id, const std::string& sent_at) {
    TRY(sync_check_identifier(table.table));
    return sync_sql_execute(sql,
                            "UPDATE " + std::string(table.table) +
                                " AS target SET new = true, sent_to_server = false WHERE target.id = $1::uuid AND " +
                                sync_row_scope(table) +
                                " AND target.deleted = false AND target.updated_at > $3::timestamptz",
                            {row_id, user_id, sent_at});
}

Result<bool> has_pending_local_upsert(SyncSql& sql, const std::string& user_id, std::string_view shape_key,
                                      const std::string& row_id) {
    return sync_sql_query_flag(sql, kPendingUpsertSql, {user_id, std::string(shape_key), sync_row_pk_hash(row_id)});
}

// An empty result covers several cases alike: no mutation, a newest one that is not a delete, or a
// delete that is unsent or already settled.
Result<std::optional<std::string>> latest_sent_delete_sent_at(SyncSql& sql, const std::string& user_id,
                                                              std::string_view shape_key, const std::string& row_id) {
    auto row = TRY(sync_sql_query(sql, kLatestDeleteSql, {user_id, std::string(shape_key), sync_row_pk_hash(row_id)}));
    if (!row || !row->is_object()) return std::optional<std::string>();
    const auto op = json_string_value(*row, "op");
    const auto status = json_string_value(*row, "status");
    const auto sent_at = json_string_value(*row, "sent_at");
    if (op != "delete" || !status || !sent_at) return std::optional<std::string>();
    // failed_retryable counts as sent because the request may have reached the server before the
    // failure was seen.
    if (*status != "sending" && *status != "failed_retryable" && *status != "accepted_waiting_echo")
        return std::optional<std::string>();
    return sent_at;
}

} // namespace merivane::db
