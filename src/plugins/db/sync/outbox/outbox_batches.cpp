/*
 * Stores outgoing changes as batches in the outbox tables and moves them through their states. A
 * batch is written as pending with its mutations, marked sending before it is handed out, and
 * later marked retryable or terminal if sending fails. sync_write_preparation drives this: it
 * cleans up, recovers stuck batches, then hands out a due batch, waits for one in flight, or
 * builds a new one from collected changes. Batch and mutations change state in one transaction, so
 * the two tables agree. The stored request is what a retry sends, under the same batch id.
 */
#include "plugins/db/sync/outbox/outbox_batches.hpp"

#include <algorithm>

#include "plugins/db/sync/catalogue.hpp"
#include "plugins/db/sync/outbox/outbox_collect.hpp"
#include "plugins/db/sync/sync_sql.hpp"
#include "plugins/db/worker/sql_executor.hpp"
#include "support/random.hpp"

namespace merivane::db {
namespace {

constexpr const char* kInsertBatchSql =
    "INSERT INTO sync_outbox_batch (client_batch_id, user_id, request_hash, request_json, response_json, status) "
    "VALUES ($1, $2::uuid, $3, $4::jsonb, NULL, 'pending')";
// The batch's mutations in one statement, in the request's order.
constexpr const char* kInsertMutationsSql =
    "INSERT INTO sync_outbox_mutation (client_mutation_id, client_batch_id, user_id, table_key, op, pk_json, pk_hash, "
    "modified_columns, values_hash, status) SELECT m.client_mutation_id, $1, $2::uuid, m.table_key, m.op, "
    "m.pk_json::jsonb, m.pk_hash, m.modified_columns::text[], m.values_hash, 'pending_send' "
    "FROM ROWS FROM (jsonb_to_recordset($3::jsonb) AS (client_mutation_id text, table_key text, op text, pk_json text, "
    "pk_hash text, modified_columns text, values_hash text)) WITH ORDINALITY AS m(client_mutation_id, table_key, op, "
    "pk_json, pk_hash, modified_columns, values_hash, position) ORDER BY m.position";
// COALESCE keeps the first send time on a retry. The retry sends the stored request, so an edit
// made between the two sends is not in it; a later sent_at would make that edit look sent to code
// that compares it with the row's updated_at.
constexpr const char* kBatchSendingSql =
    "UPDATE sync_outbox_batch SET status = 'sending', sent_at = COALESCE(sent_at, now()), last_error = NULL "
    "WHERE client_batch_id = $1";
// Limited to unsent and retryable mutations, so one that is already accepted, echoed or refused is
// not pulled back when its batch is sent again.
constexpr const char* kMutationsSendingSql =
    "UPDATE sync_outbox_mutation SET status = 'sending', updated_at = now(), last_error = NULL WHERE client_batch_id = $1 "
    "AND status IN ('pending_send', 'failed_retryable')";
// An echo that arrives before the failure is recorded wins: the batch stays echoed. The delay
// comes as text and is joined to its unit, so "5000" becomes "5000 milliseconds" and the batch is
// due five seconds from now.
constexpr const char* kBatchRetryableSql =
    "UPDATE sync_outbox_batch SET status = 'failed_retryable', retry_count = retry_count + 1, next_retry_at = now() + "
    "($2::text || ' milliseconds')::interval, last_error = $3 WHERE client_batch_id = $1 AND status <> 'echoed'";
// Mutations waiting for their echo are left out, as the server has already accepted them.
constexpr const char* kMutationsRetryableSql =
    "UPDATE sync_outbox_mutation SET status = 'failed_retryable', updated_at = now(), last_error = $2 WHERE "
    "client_batch_id = $1 AND status IN ('pending_send', 'sending', 'failed_retryable')";
// A terminal batch is not picked up again, because kDueBatchSql reads only pending and
// failed_retryable ones. An echo can still settle it later.
constexpr const char* kBatchTerminalSql =
    "UPDATE sync_outbox_batch SET status = 'failed_terminal', last_error = $2 WHERE client_batch_id = $1 AND status <> "
    "'echoed'";
constexpr const char* kMutationsTerminalSql =
    "UPDATE sync_outbox_mutation SET status = 'failed_terminal', updated_at = now(), last_error = $2 WHERE "
    "client_batch_id = $1 AND status IN ('pending_send', 'sending', 'failed_retryable')";
// A batch first sent at 10:00:00 and still sending counts as stuck from 10:02:00 on. next_retry_at
// is set to now, so the same preparation run can already find it due.
constexpr const char* kRecoverBatchesSql =
    "UPDATE sync_outbox_batch SET status = 'failed_retryable', retry_count = retry_count + 1, next_retry_at = now(), "
    "last_error = 'Recovered stuck sending batch' WHERE user_id = $1::uuid AND status = 'sending' AND sent_at IS NOT NULL "
    "AND sent_at <= now() - interval '2 minutes'";
// Finds the batches by the status and last_error that kRecoverBatchesSql has just written, so it
// must run second and the message must stay the same text in both statements.
constexpr const char* kRecoverMutationsSql =
    "UPDATE sync_outbox_mutation SET status = 'failed_retryable', updated_at = now(), last_error = 'Recovered stuck "
    "sending batch' WHERE user_id = $1::uuid AND status = 'sending' AND client_batch_id IN (SELECT client_batch_id FROM "
    "sync_outbox_batch WHERE user_id = $1::uuid AND status = 'failed_retryable' AND last_error = 'Recovered stuck "
    "sending batch')";
constexpr const char* kDeleteEchoedSql =
    "DELETE FROM sync_outbox_mutation WHERE user_id = $1::uuid AND status = 'echoed' AND COALESCE(echoed_at, "
    "updated_at, created_at) < now() - $2::interval";
// Refused mutations are read rather than deleted at once, because one that still describes its
// row's current change is to be kept.
constexpr const char* kOldRefusedSql =
    "SELECT client_mutation_id, table_key, op, pk_json, values_hash FROM sync_outbox_mutation WHERE user_id = $1::uuid "
    "AND status IN ('rejected', 'failed_terminal') AND updated_at < now() - ($2::text)::interval";
constexpr const char* kDeleteMutationSql =
    "DELETE FROM sync_outbox_mutation WHERE user_id = $1::uuid AND client_mutation_id = $2";
// The NOT EXISTS keeps a batch as long as a mutation refers to it, so this runs after the
// mutations are cleaned up. A batch that is only acked is not listed: it still waits for its
// echoes.
constexpr const char* kDeleteFinishedBatchesSql =
    "DELETE FROM sync_outbox_batch batch WHERE batch.user_id = $1::uuid AND batch.status IN ('echoed', "
    "'acked_with_rejections', 'failed_terminal') AND COALESCE(batch.echoed_at, batch.acked_at, batch.sent_at, "
    "batch.created_at) < now() - $2::interval AND NOT EXISTS (SELECT 1 FROM sync_outbox_mutation mutation "
    "WHERE mutation.client_batch_id = batch.client_batch_id)";
// One batch at a time, the oldest first, which keeps changes in the order they were made. A null
// next_retry_at means no retry was scheduled, so the batch is due at once.
constexpr const char* kDueBatchSql =
    "SELECT client_batch_id, request_json FROM sync_outbox_batch WHERE user_id = $1::uuid AND status IN ('pending', "
    "'failed_retryable') AND (next_retry_at IS NULL OR next_retry_at <= now()) ORDER BY created_at ASC LIMIT 1";
// A failed batch still waiting out its delay counts as in flight, so newer changes cannot overtake
// it.
constexpr const char* kInFlightSql =
    "SELECT 1 AS found FROM sync_outbox_batch WHERE user_id = $1::uuid AND (status = 'sending' OR (status = "
    "'failed_retryable' AND next_retry_at > now())) LIMIT 1";
constexpr const char* kCleanupAge = "72 hours";

// Whether a refused mutation still describes its row's current change.
Result<bool> refused_mutation_still_current(SyncSql& tx, const std::string& user_id, const SyncTableDef& table,
                                            const std::string& op, const std::string& row_id,
                                            const std::optional<std::string>& values_hash) {
    TRY(sync_check_identifier(table.table));
    if (op != "insert" && op != "update" && op != "delete") return fail("unsupported dirty mutation op " + op);
    const bool deletes = op == "delete";
    std::string scope = "target.user_id = $1::uuid";
    if (table.owned_through_context) {
        scope = "EXISTS (SELECT 1 FROM context WHERE context.id = target.context_id AND context.user_id = $1::uuid";
        // An insert or update counts only under a context that is neither deleted nor still new; a
        // delete counts under the user's context in whatever state.
        if (!deletes) scope += " AND context.deleted = false AND context.new = false";
        scope += ")";
    }
    // Looks for the row in the state that would send this op again: unsynced, unsent, and deleted
    // exactly when the op is a delete. No such row means the refused change is no longer waiting.
    const std::string statement = "SELECT to_jsonb(row_data) AS row_json\nFROM (\nSELECT " +
                                  TRY(dirty_row_select_list(table, false)) + "\nFROM " + std::string(table.table) +
                                  " target\nWHERE target.id = $2::uuid\nAND target.synced = false\n"
                                  "AND target.sent_to_server = false\n" +
                                  (deletes ? "AND target.deleted = true\n" : "AND target.deleted = false\n") + "AND " +
                                  scope + "\nLIMIT 1\n) row_data";
    auto row = TRY(sync_sql_query(tx, statement, {user_id, row_id}));
    if (!row) return false;
    // The mutation is built afresh from the row as it is now, so its op and hash can be compared
    // with the refused one. If the user has edited the row since, the hashes differ and the
    // refusal no longer applies.
    auto mutation = TRY(build_outbox_mutation(table, TRY(dirty_row_json(*row))));
    if (!mutation) return false;
    const auto key = TRY(parse_outbox_mutation(*mutation));
    // Two absent hashes compare equal, so for mutations without a hash the op alone decides.
    return key.op == op && key.values_hash == values_hash;
}

Result<> reexamine_refused_mutations(SyncSql& tx, const std::string& user_id, const Rows& refused) {
    for (const auto& row : refused) {
        if (!row.is_object()) return fail("outbox rejected mutation row must be object");
        const auto mutation_id = TRY(row_string_field(row, "client_mutation_id"));
        const auto table_key = TRY(row_string_field(row, "table_key"));
        const auto op = TRY(row_string_field(row, "op"));
        auto pk_json = row.find("pk_json");
        if (pk_json == row.end()) return fail("outbox rejected mutation row is missing pk_json");
        std::optional<std::string> values_hash;
        if (auto hash = row.find("values_hash"); hash != row.end() && hash->is_string()) values_hash = hash->get<std::string>();

        // Deletion is the default: an unknown table, an unreadable key or a key without a text id
        // leaves `keep` false. A row that lacks a required column is an error instead and ends the
        // whole transaction.
        bool keep = false;
        const auto* table = sync_table_definition(table_key);
        auto pk = parse_stored_json(*pk_json);
        if (table && pk && pk->is_object() && pk->contains("id") && (*pk)["id"].is_string())
            keep = TRY(refused_mutation_still_current(tx, user_id, *table, op, (*pk)["id"].get<std::string>(), values_hash));
        if (!keep) TRY(sync_sql_execute(tx, kDeleteMutationSql, {user_id, mutation_id}));
    }
    return {};
}

// Takes the request as it was stored, so a retry repeats the same batch id and mutations even if
// the rows have changed since. request_text is not filled here, unlike in create_outbox_batch.
Result<PreparedOutboxBatch> read_due_batch(const Json& row) {
    if (!row.is_object()) return fail("pending outbox batch row must be object");
    PreparedOutboxBatch batch;
    batch.client_batch_id = TRY(row_string_field(row, "client_batch_id"));
    auto request = row.find("request_json");
    if (request == row.end()) return fail("pending outbox batch is missing request_json");
    batch.request = TRY(parse_stored_json(*request));
    return batch;
}

} // namespace

// Writes a PostgreSQL array literal: the items a"b and c give {"a\"b","c"}, and no items give {}.
// Quoting the items keeps commas and braces inside them, and an empty text or the word NULL stays
// a text.
std::string sql_text_array_literal(const std::vector<std::string>& items) {
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += '"';
        for (char c : items[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

// Runs `steps` between BEGIN and COMMIT and reports a failure of either, or of the steps, under
// kSyncTransactionFailed. The steps may end the transaction themselves, as the callers that send
// their COMMIT with the last statement do.
Result<> run_sync_transaction(PgConnection& conn, const std::function<Result<>(DbTransaction&)>& steps) {
    auto ran = [&]() -> Result<> {
        auto tx = TRY(DbTransaction::begin(conn, "BEGIN", true));
        if (auto done = steps(*tx); !done) {
            if (tx->is_open()) (void)tx->rollback(); // the scan's own error is the one answered
            return done;
        }
        // The steps have already committed, so a second COMMIT must not be sent.
        if (!tx->is_open()) return {};
        return tx->commit();
    }();
    if (!ran) return fail(Error::wrap(kSyncTransactionFailed, ran.error()));
    return {};
}

// An error that leaves the transaction open is reported as a failure of the statement; once the
// transaction is closed, the error is passed on unwrapped.
Result<> sync_execute_then_commit(DbTransaction& tx, std::string_view statement, const std::vector<Json>& params) {
    auto done = tx.query_cached_then_commit(statement, params);
    if (!done && tx.is_open()) return fail(Error::wrap(kSyncExecuteFailed, done.error()));
    if (!done) return fail(done.error());
    return {};
}

// `reads` chooses the error a failing statement is reported under. The parameters are moved out of
// `statements`, which is why it is taken by value.
Result<std::vector<Rows>> sync_run_then_commit(DbTransaction& tx, std::vector<SyncStatement> statements) {
    std::vector<PgStep> steps;
    steps.reserve(statements.size());
    for (auto& s : statements)
        steps.push_back(PgStep{std::string(s.sql), std::move(s.params), true, s.reads ? kSyncQueryFailed : kSyncExecuteFailed});
    auto out = tx.commit_together(std::move(steps));
    if (out.error) return fail(std::move(*out.error));
    return std::move(out.rows);
}

namespace {

// Two statements of one sync transaction and its COMMIT, in one round trip.
Result<> run_sync_pair(PgConnection& conn, std::string_view first, std::vector<Json> first_params,
                       std::string_view second, std::vector<Json> second_params) {
    // The statements run in the order given, which the recovery pair depends on. If either fails,
    // neither change stays, so a batch is not left in a state its mutations do not share.
    return run_sync_transaction(conn, [&](DbTransaction& tx) -> Result<> {
        TRY(sync_run_then_commit(tx, {{first, std::move(first_params)}, {second, std::move(second_params)}}));
        return {};
    });
}

// A member with a text value, as the serializer writes it.
void append_json_member(std::string& out, std::string_view key, const std::string& value, bool comma = true) {
    // The key is written unescaped, so it must be a plain name such as the literals used below;
    // only the value goes through escaping. The first member of an object passes false to leave
    // out the comma.
    if (comma) out += ',';
    out += '"';
    out += key;
    out += "\":";
    sync_append_json_string(value, out);
}

// The rows of the mutations statement (the checks of each mutation, which `texts` spares when
// given), or the first check's failure.
Result<std::string> outbox_mutation_rows(const Json& mutations, const std::vector<OutboxMutationTexts>* texts);

// The statements of storing a batch: the batch, then (after the checks of each mutation) its
// mutations in one statement. With `commit` set, both go with the COMMIT that ends `tx`, in one
// round trip; a failed check then still lets the batch's statement run first, so a failure of
// it comes first as when they go one after the other.
Result<> insert_outbox_batch(DbTransaction* commit, SyncSql& tx, const std::string& client_batch_id,
                             const std::string& user_id, const std::string& request_hash, const std::string& request_text,
                             const Json& request, const std::vector<OutboxMutationTexts>* texts) {
    auto mutations = request.is_object() ? request.find("mutations") : request.end();
    const bool listed = request.is_object() && mutations != request.end() && mutations->is_array();
    std::vector<Json> batch_params{client_batch_id, user_id, request_hash, request_text};
    // Without mutations there is nothing for the second statement, so the batch alone goes with
    // the COMMIT.
    if (commit && listed && mutations->empty()) return sync_execute_then_commit(*commit, kInsertBatchSql, batch_params);
    if (commit && listed) {
        auto rows = outbox_mutation_rows(*mutations, texts);
        if (!rows) {
            TRY(sync_sql_execute(tx, kInsertBatchSql, batch_params));
            return fail(std::move(rows).error());
        }
        TRY(sync_run_then_commit(*commit, {{kInsertBatchSql, std::move(batch_params)},
                                           {kInsertMutationsSql, {client_batch_id, user_id, std::move(*rows)}}}));
        return {};
    }
    // Here the batch is stored before the mutations are checked, and a failed check does not undo
    // it. The caller has to roll its transaction back on an error.
    TRY(sync_sql_execute(tx, kInsertBatchSql, batch_params));
    if (!listed) return fail("outbox request mutations must be array");
    if (mutations->empty()) return {};
    const auto rows = TRY(outbox_mutation_rows(*mutations, texts));
    return sync_sql_execute(tx, kInsertMutationsSql, {client_batch_id, user_id, rows});
}

// Builds the JSON array that kInsertMutationsSql unpacks, so the member names written here must
// match the column names listed there. Array order becomes the insertion order.
Result<std::string> outbox_mutation_rows(const Json& mutations, const std::vector<OutboxMutationTexts>* texts) {
    // Texts and mutations are paired by index, so a difference in count would read past the end or
    // store a hash with the wrong mutation.
    if (texts && texts->size() != mutations.size()) return fail("outbox mutation texts do not match the request");
    std::string rows = "[";
    for (std::size_t i = 0; i < mutations.size(); ++i) {
        const Json& mutation = mutations[i];
        if (!mutation.is_object()) return fail("outbox mutation must be object");
        const auto mutation_id = TRY(row_string_field(mutation, "client_mutation_id"));
        const auto table = TRY(row_string_field(mutation, "table"));
        const auto op = TRY(row_string_field(mutation, "op"));
        auto pk = mutation.find("pk");
        if (pk == mutation.end()) return fail("outbox mutation is missing pk");
        std::vector<std::string> modified;
        // Entries that are not text are skipped, and a missing list gives the empty array {}.
        if (auto it = mutation.find("modified_columns"); it != mutation.end() && it->is_array())
            for (const auto& column : *it)
                if (column.is_string()) modified.push_back(column.get<std::string>());
        // Computed here only when the caller has no texts. `own` lives until the end of the loop
        // body, so the reference below stays valid in both cases.
        const auto own = texts ? OutboxMutationTexts{} : TRY(outbox_mutation_texts(mutation));
        const auto& text = texts ? (*texts)[i] : own;
        rows += i ? ",{" : "{";
        append_json_member(rows, "client_mutation_id", mutation_id, false);
        append_json_member(rows, "table_key", table);
        append_json_member(rows, "op", op);
        append_json_member(rows, "pk_json", text.pk_text);
        append_json_member(rows, "pk_hash", text.pk_hash);
        // An array literal inside a JSON text: the column name "title" travels as {"title"} with
        // its quotes escaped, and the statement casts it back to text[].
        append_json_member(rows, "modified_columns", sql_text_array_literal(modified));
        // A mutation without a hash stores SQL null, not an empty text, so that the later
        // comparison sees it as absent.
        if (text.values_hash) append_json_member(rows, "values_hash", *text.values_hash);
        else rows += ",\"values_hash\":null";
        rows += '}';
    }
    rows += ']';
    return rows;
}

} // namespace

// Stores the batch inside the caller's transaction and leaves the commit to the caller. The texts
// of the mutations are worked out here, as none are passed in.
Result<> sync_outbox_insert_batch(SyncSql& tx, const std::string& client_batch_id, const std::string& user_id,
                                  const std::string& request_hash, const Json& request) {
    return insert_outbox_batch(nullptr, tx, client_batch_id, user_id, request_hash, json_canonical_text(request), request,
                               nullptr);
}

Result<PreparedOutboxBatch> create_outbox_batch(PgConnection& conn, const std::string& user_id, std::vector<Json> mutations) {
    CollectedOutboxMutations collected;
    // The texts must be taken before the mutations are moved on the next line. A mutation that
    // fails here stops the call before the database is touched.
    for (const auto& mutation : mutations) collected.texts.push_back(TRY(outbox_mutation_texts(mutation)));
    collected.mutations = std::move(mutations);
    return create_outbox_batch(conn, user_id, std::move(collected));
}

Result<PreparedOutboxBatch> create_outbox_batch(PgConnection& conn, const std::string& user_id,
                                                CollectedOutboxMutations collected) {
    PreparedOutboxBatch batch;
    batch.client_batch_id = random::uuid_v4();
    // The request's canonical text from its mutations' ones: its two members in key order.
    std::string text = "{\"client_batch_id\":" + Json(batch.client_batch_id).dump() + ",\"mutations\":[";
    // Two mutations give {"client_batch_id":"...","mutations":[first,second]}. `texts` and
    // `mutations` must have the same order, or the hashed text and the request would differ.
    for (std::size_t i = 0; i < collected.texts.size(); ++i) {
        if (i) text += ',';
        text += collected.texts[i].text;
    }
    text += "]}";
    batch.request = Json::object();
    batch.request["client_batch_id"] = batch.client_batch_id;
    batch.request["mutations"] = Json(std::move(collected.mutations));
    // The hash is taken over the assembled text, the same one that is stored as the request, so
    // whoever changes how that text is built changes the hash too.
    const auto hash = sync_text_digest(text);
    TRY(run_sync_transaction(conn, [&](DbTransaction& tx) {
        return insert_outbox_batch(&tx, tx, batch.client_batch_id, user_id, hash, text, batch.request, &collected.texts);
    }));
    // Moved only now because the transaction above uses `text` by reference. The batch is still
    // pending at this point; marking it as sending is a separate step.
    batch.request_text = std::move(text);
    return batch;
}

// Has its own transaction, so the state is on record before the caller gets the batch to send.
Result<> sync_outbox_mark_sending(PgConnection& conn, const std::string& client_batch_id) {
    return run_sync_pair(conn, kBatchSendingSql, {client_batch_id}, kMutationsSendingSql, {client_batch_id});
}

// Without a delay the default applies. A second failure sets a new next_retry_at and raises
// retry_count again; no upper limit on retries is applied here.
Result<> sync_outbox_mark_retryable(PgConnection& conn, const std::string& client_batch_id,
                                    std::optional<std::uint64_t> delay_ms, const std::string& error) {
    const std::string delay = std::to_string(delay_ms.value_or(kDefaultWriteRetryDelayMs));
    return run_sync_pair(conn, kBatchRetryableSql, {client_batch_id, delay, error}, kMutationsRetryableSql,
                         {client_batch_id, error});
}

Result<> sync_outbox_mark_terminal(PgConnection& conn, const std::string& client_batch_id, const std::string& error) {
    return run_sync_pair(conn, kBatchTerminalSql, {client_batch_id, error}, kMutationsTerminalSql, {client_batch_id, error});
}

Result<> sync_outbox_recover_stuck_sending(PgConnection& conn, const std::string& user_id) {
    return run_sync_pair(conn, kRecoverBatchesSql, {user_id}, kRecoverMutationsSql, {user_id});
}

Result<> sync_write_prepare_transaction(PgConnection& conn, const std::string& user_id) {
    return run_sync_transaction(conn, [&](DbTransaction& tx) -> Result<> {
        // The deletion of old echoed mutations and the read of old refused ones in one round trip.
        auto first = TRY(sync_sql_run_together(tx, {{kDeleteEchoedSql, {user_id, kCleanupAge}},
                                                    {kOldRefusedSql, {user_id, kCleanupAge}, true}}));
        // Takes the rows of the second statement, the old refused mutations. They are sorted out
        // before the batches are deleted, because a mutation that stays also keeps its batch.
        TRY(reexamine_refused_mutations(tx, user_id, first[1]));
        return sync_execute_then_commit(tx, kDeleteFinishedBatchesSql, {user_id, kCleanupAge});
    });
}

std::vector<std::string_view> sync_outbox_cleanup_statements() { return {kDeleteEchoedSql, kDeleteFinishedBatchesSql}; }

// An empty result means there is nothing to send now, either because a batch is in flight or
// because no changes were collected. Cleanup and recovery commit on their own, so they stand even
// if a later step fails.
Result<std::optional<PreparedOutboxBatch>> sync_write_preparation(PgConnection& conn, SyncSql& sql,
                                                                  const std::string& user_id, std::uint64_t limit) {
    TRY(sync_write_prepare_transaction(conn, user_id));
    TRY(sync_outbox_recover_stuck_sending(conn, user_id));
    // The due batch and the one in flight are read together: the second answer counts only
    // without a due batch.
    auto found = TRY(sync_sql_run_together(sql, {{kDueBatchSql, {user_id}, true}, {kInFlightSql, {user_id}, true}}));
    // A due batch goes before new changes are collected, so older changes are sent first. Once
    // marked as sending, it is in flight for the next call.
    if (!found[0].empty()) {
        auto batch = TRY(read_due_batch(found[0][0]));
        TRY(sync_outbox_mark_sending(conn, batch.client_batch_id));
        return std::optional<PreparedOutboxBatch>(std::move(batch));
    }
    // Only one batch is out at a time: with one sending or waiting for its retry, new changes stay
    // in their tables.
    if (!found[1].empty()) return std::optional<PreparedOutboxBatch>();
    // A larger limit is cut to kOutboxMutationLimit, which also bounds the value before it is
    // turned into a signed number.
    const auto capped = std::min<std::uint64_t>(limit, kOutboxMutationLimit);
    auto collected = TRY(collect_outbox_batch(sql, user_id, static_cast<std::int64_t>(capped)));
    if (collected.mutations.empty()) return std::optional<PreparedOutboxBatch>();
    auto batch = TRY(create_outbox_batch(conn, user_id, std::move(collected)));
    // If this fails, the new batch is already stored as pending, and the next preparation finds it
    // as due instead of collecting its changes again.
    TRY(sync_outbox_mark_sending(conn, batch.client_batch_id));
    return std::optional<PreparedOutboxBatch>(std::move(batch));
}

} // namespace merivane::db
