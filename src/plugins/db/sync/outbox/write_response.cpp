/*
 * Checks the server's answer to a pushed outbox batch against the request stored for it, then
 * records the outcome on the batch, its mutations and the synchronised rows in one transaction.
 * The check only reads; it sorts the results into applied and rejected ones in a
 * WriteResponseApply, and the write step works from that alone. The write step prefers set
 * statements that cover whole groups of results in few round trips, and goes result by result when
 * an answer does not fit them, as with deletes. On both ways a mutation already 'echoed' keeps
 * that status, so an answer can arrive after the echo.
 */
#include "plugins/db/sync/outbox/write_response.hpp"

#include <limits>
#include <map>
#include <set>

#include "plugins/db/sync/catalogue.hpp"
#include "plugins/db/sync/echo/echo_match.hpp"
#include "plugins/db/sync/outbox/outbox_batches.hpp"
#include "plugins/db/sync/shape/apply_transaction.hpp"

namespace merivane::db {
namespace {

// The id is cast to text because the check compares it as a string with the caller's user id; a
// NULL is not a string and so counts as a changed user.
constexpr const char* kResponseUserSql = "SELECT last_authenticated_user_id::text AS user_id FROM app_state WHERE id = 1";
// The batch's request as the checks read it: the mutations' "values", which no check compares, are
// left out of the elements that are objects (the bulk of the text); everything else comes as stored.
constexpr const char* kResponseBatchSql =
    "SELECT CASE WHEN jsonb_typeof(request_json -> 'mutations') = 'array' THEN jsonb_set(request_json, '{mutations}', "
    "(SELECT coalesce(jsonb_agg(CASE WHEN jsonb_typeof(element.m) = 'object' THEN element.m - 'values' ELSE element.m "
    "END ORDER BY element.n), '[]'::jsonb) FROM jsonb_array_elements(request_json -> 'mutations') WITH ORDINALITY AS "
    "element(m, n))) ELSE request_json END AS request_json, sent_at::text AS sent_at FROM sync_outbox_batch WHERE "
    "user_id = $1::uuid AND client_batch_id = $2";
// An answer recorded again keeps the first acked_at, and a batch that is already 'echoed' stays
// so. Clearing next_retry_at and last_error removes what an earlier failed attempt left behind.
constexpr const char* kAckBatchSql =
    "UPDATE sync_outbox_batch SET status = CASE WHEN status = 'echoed' THEN 'echoed' ELSE $3 END, response_json = "
    "$4::jsonb, acked_at = COALESCE(acked_at, now()), next_retry_at = NULL, last_error = NULL WHERE user_id = $1::uuid "
    "AND client_batch_id = $2";
constexpr const char* kMutationStatusSql =
    "SELECT status FROM sync_outbox_mutation WHERE user_id = $1::uuid AND client_batch_id = $2 AND client_mutation_id = $3";
// $5 is the final status chosen by apply_accepted_result. echoed_at is filled only when that
// status is 'echoed', and an earlier echo time wins over now().
constexpr const char* kAcceptMutationSql =
    "UPDATE sync_outbox_mutation SET status = $5, response_json = $4::jsonb, accepted_at = now(), echoed_at = CASE WHEN "
    "$5 = 'echoed' THEN COALESCE(echoed_at, now()) ELSE echoed_at END, updated_at = now(), last_error = NULL WHERE "
    "user_id = $1::uuid AND client_batch_id = $2 AND client_mutation_id = $3";
// A rejection that arrives for a mutation already echoed changes no row, because the status test
// stands in the WHERE clause.
constexpr const char* kRejectMutationSql =
    "UPDATE sync_outbox_mutation SET status = 'rejected', response_json = $4::jsonb, updated_at = now(), last_error = $5 "
    "WHERE user_id = $1::uuid AND client_batch_id = $2 AND client_mutation_id = $3 AND status <> 'echoed'";
constexpr const char* kDefaultRejectReason = "Sync write rejected";
// The rejections of an answer in one statement: each named mutation not yet echoed takes its
// result and reason.
constexpr const char* kRejectMutationsSql =
    "UPDATE sync_outbox_mutation AS mutation SET status = 'rejected', response_json = rejected.response::jsonb, "
    "updated_at = now(), last_error = rejected.reason FROM jsonb_to_recordset($3::jsonb) AS rejected(client_mutation_id "
    "text, response text, reason text) WHERE mutation.user_id = $1::uuid AND mutation.client_batch_id = $2 AND "
    "mutation.client_mutation_id = rejected.client_mutation_id AND mutation.status <> 'echoed'";
// The batch's mutations are read by its key alone and their user tested after (the subquery is
// kept apart by OFFSET 0): a plan that also reads the user's index would walk every mutation the
// user kept, which grows with each push until the clean-up.
constexpr const char* kBatchStatusesSql =
    "SELECT mutation.client_mutation_id, mutation.status FROM (SELECT client_mutation_id, status, user_id FROM "
    "sync_outbox_mutation WHERE client_batch_id = $2 OFFSET 0) AS mutation WHERE mutation.user_id = $1::uuid";
// The accepted mutations are found by their primary key (an array computed first), each of the
// batch and the user, for the same reason.
constexpr const char* kAcceptMutationsSql =
    "UPDATE sync_outbox_mutation AS mutation SET status = 'accepted_waiting_echo', response_json = "
    "accepted.response::jsonb, accepted_at = now(), updated_at = now(), last_error = NULL FROM "
    "jsonb_to_recordset($3::jsonb) AS accepted(client_mutation_id text, response text) WHERE "
    "mutation.client_mutation_id = ANY(ARRAY(SELECT given.client_mutation_id FROM jsonb_to_recordset($3::jsonb) AS "
    "asked(client_mutation_id text) CROSS JOIN LATERAL (SELECT client_mutation_id, user_id, client_batch_id FROM "
    "sync_outbox_mutation WHERE client_mutation_id = asked.client_mutation_id OFFSET 0) AS given WHERE given.user_id = "
    "$1::uuid AND given.client_batch_id = $2)) AND mutation.client_mutation_id = accepted.client_mutation_id";

// Null stands both for a missing key and for a value that is no object, while a member that holds
// JSON null gives a pointer to it. The pointer leads into `object`, which must outlive its use.
const Json* response_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

// Two missing members are equal, but a missing one differs from a JSON null. The pk checks need
// the looser rule and go through json_text_or_null instead.
bool members_equal(const Json& a, const Json& b, std::string_view key) {
    const Json* x = response_member(a, key);
    const Json* y = response_member(b, key);
    if (!x || !y) return !x && !y;
    return sync_json_equal(*x, *y);
}

// An integer within the signed 64-bit range.
std::optional<std::int64_t> response_index(const Json* value) {
    if (!value || !value->is_number_integer()) return std::nullopt;
    // Large values are refused before the cast: 9223372036854775808 fits the unsigned type but
    // would turn negative as a signed one.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return value->get<std::int64_t>();
}

// The unsigned form is tested first, since reading a value above the signed range as std::int64_t
// would make it look negative. Floats fail even when whole, so 3.0 is no count. After this test a
// caller can read the value as std::uint64_t.
bool non_negative_integer(const Json* value) {
    if (!value || !value->is_number_integer()) return false;
    return value->is_number_unsigned() || value->get<std::int64_t>() >= 0;
}

// The last argument makes the setting local to the transaction, so it has to run inside the one
// that updates the rows, before those updates, and ends with it.
constexpr const char* kBypassTriggersSql = "SELECT set_config('electric.bypass_triggers', 'true', true)";

// Records one applied result in the general path, for any op. The mutation's old status is read
// before anything is written, because the accept statement overwrites it and the later steps still
// depend on whether the echo had already come.
Result<> apply_accepted_result(SyncSql& tx, const WriteResponseApply& apply, const Json& result) {
    if (!result.is_object()) return fail("applied sync result must be object");
    const auto mutation_id = TRY(row_string_field(result, "client_mutation_id"));
    const auto table_key = TRY(row_string_field(result, "table"));
    const auto op = TRY(row_string_field(result, "op"));
    const auto* table = sync_table_definition(table_key);
    if (!table) return fail("unsupported sync result table " + table_key);
    const Json* pk = response_member(result, "pk");
    const Json* pk_id = pk ? response_member(*pk, "id") : nullptr;
    if (!pk_id || !pk_id->is_string()) return fail("sync result pk.id is invalid");
    const std::string row_id = pk_id->get<std::string>();

    auto current = tx.db_query_optional_text(kMutationStatusSql, {apply.user_id, apply.client_batch_id, mutation_id});
    // Two levels are unpacked here: the outer one tells whether the query itself failed, the inner
    // one is empty when this batch of this user has no such mutation.
    if (!current) return fail(Error::wrap(kSyncQueryFailed, current.error()));
    if (!*current) return fail("sync outbox mutation not found");
    const Json* affected = response_member(result, "affected_rows");
    if (!non_negative_integer(affected)) return fail("applied sync result has invalid affected_rows");
    const bool was_echoed = **current == "echoed";

    bool reset = false;
    std::string status = was_echoed ? "echoed" : "accepted_waiting_echo";
    // An unechoed delete takes a step on each side of the status update: the requeue here, the
    // sent mark after it. A delete already echoed skips the requeue but still gets the mark.
    if (op == "delete" && !was_echoed) TRY(requeue_row_as_new(tx, *table, apply.user_id, row_id, apply.sent_at));
    // An accepted insert with affected_rows 0 wrote nothing on the server, so the mutation goes
    // straight to 'echoed' instead of waiting for an echo. The local row stops being new but is
    // left unsent; a usage_event row instead has its modified columns emptied and counts as sent
    // unless it is deleted.
    if (op == "insert" && !was_echoed && affected->get<std::uint64_t>() == 0) {
        // The table name is joined into the SQL text, as an identifier cannot be a bound
        // parameter, so it is checked first. The row id and user id are bound.
        TRY(sync_check_identifier(table->table));
        // Limits the update to the user's own rows: directly by user_id, or through the owning
        // context for a table that is owned that way. The alias `target` must match the one in the
        // statements below.
        const std::string scope = table->owned_through_context
                                      ? "EXISTS (SELECT 1 FROM context WHERE context.id = target.context_id AND "
                                        "context.user_id = $2::uuid)"
                                      : "user_id = $2::uuid";
        const std::string name(table->table);
        const std::string statement =
            table->key == "usage_event"
                ? "UPDATE " + name + " target SET new = false, modified_columns = ARRAY[]::text[], sent_to_server = NOT "
                                     "deleted WHERE id = $1::uuid AND " + scope
                : "UPDATE " + name + " target SET new = false, sent_to_server = false WHERE id = $1::uuid AND " + scope +
                      " AND deleted = false";
        TRY(sync_sql_execute(tx, statement, {row_id, apply.user_id}));
        status = "echoed";
        reset = true;
    }
    TRY(sync_sql_execute(tx, kAcceptMutationSql,
                         {apply.user_id, apply.client_batch_id, mutation_id, json_canonical_text(result), status}));
    // The row's flags were settled above; marking the row sent as well would work against the
    // sent_to_server = false just written.
    if (reset) return {};
    if (op == "delete") {
        TRY(mark_row_sent_to_server(tx, *table, apply.user_id, row_id, false, apply.sent_at));
        if (status == "echoed") TRY(mark_mutation_echoed(tx, apply.user_id, mutation_id));
    } else if (!was_echoed) {
        // Inserts and updates reach this point, an update with affected_rows 0 included. When the
        // echo came first, the row is left as it is.
        TRY(mark_row_sent_to_server(tx, *table, apply.user_id, row_id, op == "insert", apply.sent_at));
    }
    return {};
}

// The rows of one table whose accepted inserts and updates are marked sent together: each row id
// and whether an insert of it was accepted.
struct AcceptedRows {
    const SyncTableDef* table = nullptr;
    std::map<std::string, bool> inserted;
};

// One statement marks a table's rows sent (those unchanged since the batch was sent) and clears
// `new` on the inserted ones, so each row is written and its triggers run once. The rows ($1, the
// inserted ones $4) are read by key alone, so the plan needs no statistics of the table.
constexpr const char* kMarkAcceptedRowsSet =
    " AS target SET sent_to_server = target.sent_to_server OR target.updated_at <= $3::timestamptz, new = target.new "
    "AND NOT (target.id = ANY($4::uuid[])) WHERE target.id = ANY($1::uuid[]) AND (target.updated_at <= $3::timestamptz "
    "OR target.id = ANY($4::uuid[])) AND ";

// The set statements of the applied results and the texts they point into.
struct AcceptedStatements {
    // Must be complete before the first statement refers to it, since a growing vector moves its
    // strings. It must also live until the statements have run.
    std::vector<std::string> marks;
    std::vector<SyncStatement> statements;
};

// The whole set of applied results as set statements, when each is an insert or update the server
// applied (affected rows above 0) of a mutation not yet echoed (`status_rows`: the batch's
// mutations and their statuses): then no result touches what another reads, and the effect is the
// one-by-one path's. Nothing otherwise.
Result<std::optional<AcceptedStatements>> plain_accepted_statements(const WriteResponseApply& apply, const Rows& status_rows) {
    using Out = std::optional<AcceptedStatements>;
    if (apply.applied.empty()) return Out();
    std::map<std::string, std::string> statuses;
    for (const auto& row : status_rows) {
        auto id = json_string_value(row, "client_mutation_id");
        auto status = json_string_value(row, "status");
        // A row without both texts is left out; a result that names its mutation is then not found
        // below and sends the whole answer to the one-by-one path.
        if (id && status) statuses[*id] = *status;
    }
    Json accepted = Json::array();
    std::map<std::string, AcceptedRows> tables;
    for (const auto& result : apply.applied) {
        if (!result.is_object()) return Out();
        const auto mutation_id = json_string_value(result, "client_mutation_id");
        const auto table_key = json_string_value(result, "table");
        const auto op = json_string_value(result, "op");
        if (!mutation_id || !table_key || !op || (*op != "insert" && *op != "update")) return Out();
        const auto* table = sync_table_definition(*table_key);
        const Json* pk = response_member(result, "pk");
        const Json* pk_id = pk ? response_member(*pk, "id") : nullptr;
        const Json* affected = response_member(result, "affected_rows");
        // Zero affected rows is excluded because such an insert resets its row instead of marking
        // it sent, which the set statements do not do.
        if (!table || !pk_id || !pk_id->is_string() || !non_negative_integer(affected) || affected->get<std::uint64_t>() == 0)
            return Out();
        auto status = statuses.find(*mutation_id);
        // An unknown mutation also ends the set path; apply_accepted_result then fails with its
        // "not found" error.
        if (status == statuses.end() || status->second == "echoed") return Out();
        accepted.push_back(Json{{"client_mutation_id", *mutation_id}, {"response", json_canonical_text(result)}});
        auto& rows = tables[*table_key];
        rows.table = table;
        // A row can occur in several results, and one accepted insert is enough. A new entry
        // starts as false, so an insert followed by an update of the same id gives true, then true
        // | false, and `new` is still cleared.
        rows.inserted[pk_id->get<std::string>()] |= *op == "insert";
    }
    Out out(std::in_place);
    auto& marks = out->marks;
    for (const auto& [key, rows] : tables) {
        TRY(sync_check_identifier(rows.table->table));
        // The shared text uses $1, $3 and $4, which leaves $2, the user id, to the scope filter
        // appended here.
        marks.push_back("UPDATE " + std::string(rows.table->table) + kMarkAcceptedRowsSet + sync_row_scope_filter(*rows.table));
    }
    auto& statements = out->statements;
    statements.push_back({kAcceptMutationsSql, {apply.user_id, apply.client_batch_id, accepted}});
    // Both loops walk the same ordered map, so the n-th text in `marks` belongs to the n-th table
    // here. Changing the order or skipping a table in one loop alone would pair ids with the wrong
    // table.
    std::size_t index = 0;
    for (const auto& [key, rows] : tables) {
        std::vector<std::string> ids;
        std::vector<std::string> inserted_ids;
        for (const auto& [id, inserted] : rows.inserted) {
            ids.push_back(id);
            if (inserted) inserted_ids.push_back(id);
        }
        // With sent_at 10:00:00, an inserted row last updated at 10:00:05 is matched through $4
        // and loses `new`, but its sent_to_server is not raised, so the later edit remains to be
        // sent. An updated row with that time is not touched.
        statements.push_back({marks[index++],
                              {sql_text_array_literal(ids), apply.user_id, apply.sent_at, sql_text_array_literal(inserted_ids)}});
    }
    return out;
}

// The rejected results as rows of the set statement (client mutation id, stored result, reason),
// when every one is an object with a text client mutation id; nothing when there are none or one
// is not.
std::optional<std::string> rejected_rows(const std::vector<Json>& rejected) {
    if (rejected.empty()) return std::nullopt;
    std::string rows = "[";
    for (const auto& result : rejected) {
        const Json* id = response_member(result, "client_mutation_id");
        if (!id || !id->is_string()) return std::nullopt;
        const Json* reason = response_member(result, "reason");
        // The text starts as "[", so a size above 1 means that a row already stands before this
        // one.
        if (rows.size() > 1) rows += ',';
        // The response is carried as text inside the JSON and cast to jsonb by the statement. A
        // reason that is missing or not a string is replaced by the default one.
        rows += Json{{"client_mutation_id", *id},
                     {"response", json_canonical_text(result)},
                     {"reason", reason && reason->is_string() ? *reason : Json(kDefaultRejectReason)}}
                    .dump();
    }
    return rows + "]";
}

} // namespace

// Deep equality that keeps integers and floats apart: 1 and 1.0 differ here, though the library's
// own == takes them as equal. Signed and unsigned integers of the same value are equal, which is
// why numbers are handled before the type comparison.
bool sync_json_equal(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number()) {
        if (a.is_number_float() != b.is_number_float()) return false;
        if (a.is_number_float()) return a.get<double>() == b.get<double>();
        // The signs are compared first because -1 read as unsigned is 18446744073709551615 and
        // would match that number.
        const bool a_neg = !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
        const bool b_neg = !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
        if (a_neg != b_neg) return false;
        return a_neg ? a.get<std::int64_t>() == b.get<std::int64_t>() : a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!sync_json_equal(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        // Equal sizes, with each key of `a` found in `b`, mean the same set of keys, so one pass
        // is enough and member order does not matter.
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !sync_json_equal(it.value(), *other)) return false;
        }
        return true;
    }
    return a == b;
}

// A missing member and a JSON null give the same text, so a result without a pk matches a mutation
// whose pk is null.
std::string json_text_or_null(const Json& object, std::string_view key) {
    const Json* value = response_member(object, key);
    return value ? json_canonical_text(*value) : std::string("null");
}

// Pairs each result with its mutation in the stored request and fails at the first difference. On
// success the applied and rejected lists together hold one result for each mutation, in the order
// of the answer.
Result<WriteResponseApply> check_write_response(SyncSql& sql, const std::string& user_id,
                                                const std::string& client_batch_id, const Json& response) {
    // The current user and the batch in one round trip; the user is checked first.
    auto read = TRY(sync_sql_run_together(sql, {{kResponseUserSql, {}, true}, {kResponseBatchSql, {user_id, client_batch_id}, true}}));
    const Json* current = read[0].empty() ? nullptr : response_member(read[0][0], "user_id");
    // An answer that arrives after another user has signed in stops here, before its batch is
    // considered.
    if (!current || !current->is_string() || current->get_ref<const std::string&>() != user_id)
        return fail(sync_user_changed_error());
    if (read[1].empty()) return fail("sync outbox batch not found");
    const Json& row = read[1][0];
    if (!row.is_object()) return fail("sync outbox batch row must be object");
    const Json* stored = response_member(row, "request_json");
    if (!stored) return fail("sync outbox batch is missing request_json");
    const Json request = TRY(parse_stored_json(*stored));
    WriteResponseApply apply;
    // Kept as text and handed back to the database later, where it separates rows unchanged since
    // the sending from rows edited after it.
    apply.sent_at = TRY(row_string_field(row, "sent_at"));
    apply.user_id = user_id;
    apply.client_batch_id = client_batch_id;

    if (!members_equal(request, response, "client_batch_id")) return fail("sync write response client_batch_id mismatch");
    const Json* mutations = response_member(request, "mutations");
    if (!mutations || !mutations->is_array()) return fail("sync write request mutations must be array");
    const Json* results = response_member(response, "results");
    if (!results || !results->is_array()) return fail("sync write response results must be array");
    // Equal counts, together with the range and duplicate tests below, make the indexes cover each
    // mutation exactly once. For three mutations 2, 0, 1 passes, while 0, 0, 1 fails at the second
    // 0.
    if (results->size() != mutations->size()) return fail("sync write response result count mismatch");

    std::set<std::int64_t> used;
    std::set<std::int64_t> rejected_indexes;
    for (const auto& result : *results) {
        const auto index = response_index(response_member(result, "index"));
        if (!index) return fail("sync write result has invalid index");
        // The negative test must come before the cast, which would turn -1 into a huge number. The
        // insert comes last, so only indexes in range are recorded as used.
        if (*index < 0 || static_cast<std::uint64_t>(*index) >= mutations->size() || !used.insert(*index).second)
            return fail("sync write result index mismatch");
        // The index names the position in the request, not in the answer, so results may come in
        // any order.
        const Json& mutation = (*mutations)[static_cast<std::size_t>(*index)];
        for (const char* key : {"table", "op", "client_mutation_id"})
            if (!members_equal(result, mutation, key)) return fail("sync write result " + std::string(key) + " mismatch");
        if (json_text_or_null(result, "pk") != json_text_or_null(mutation, "pk")) return fail("sync write result pk mismatch");
        const Json* status = response_member(result, "status");
        if (status && status->is_string() && status->get_ref<const std::string&>() == "rejected") {
            apply.rejected.push_back(result);
            // Remembered so that the answer's separate "rejected" list can be compared with the
            // results themselves.
            rejected_indexes.insert(*index);
        } else if (status && status->is_string() && status->get_ref<const std::string&>() == "applied") {
            if (!non_negative_integer(response_member(result, "affected_rows")))
                return fail("sync write applied result has invalid affected_rows");
            apply.applied.push_back(result);
        } else {
            return fail("sync write result has invalid status");
        }
    }

    const Json* accepted = response_member(response, "accepted");
    if (!non_negative_integer(accepted)) return fail("sync write response accepted count is invalid");
    if (accepted->get<std::uint64_t>() != apply.applied.size()) return fail("sync write response accepted count mismatch");

    const Json* rejected = response_member(response, "rejected");
    if (!rejected || !rejected->is_array()) return fail("sync write response rejected must be array");
    if (rejected->size() != apply.rejected.size()) return fail("sync write response rejected count mismatch");
    std::set<std::int64_t> listed;
    for (const auto& item : *rejected) {
        const auto index = response_index(response_member(item, "index"));
        if (!index) return fail("sync write rejected item has invalid index");
        // The counts are equal, so distinct indexes that are each among the rejected results make
        // both lists the same set. Membership also proves the index is in range for the lookup
        // that follows.
        if (!rejected_indexes.contains(*index) || !listed.insert(*index).second)
            return fail("sync write rejected item index mismatch");
        const Json& mutation = (*mutations)[static_cast<std::size_t>(*index)];
        if (!members_equal(item, mutation, "table")) return fail("sync write rejected item table mismatch");
        if (json_text_or_null(item, "pk") != json_text_or_null(mutation, "pk"))
            return fail("sync write rejected item pk mismatch");
    }
    // This is the status stored by kAckBatchSql, unless the batch is already 'echoed'.
    apply.batch_status = apply.rejected.empty() ? "acked" : "acked_with_rejections";
    apply.response = response;
    return apply;
}

// Expects an `apply` built by check_write_response, as nothing here compares the results with the
// request again. The mutations' statuses are read inside the transaction, because an echo may have
// come since the check.
Result<> sync_outbox_apply_write_response(PgConnection& conn, const WriteResponseApply& apply) {
    return run_sync_transaction(conn, [&](DbTransaction& tx) -> Result<> {
        // The bypass, the batch's answer and its mutations' statuses (which the set path reads and
        // the answer does not change) in one round trip.
        auto first = TRY(sync_sql_run_together(
            tx, {{kBypassTriggersSql},
                 {kAckBatchSql, {apply.user_id, apply.client_batch_id, apply.batch_status, json_canonical_text(apply.response)}},
                 {kBatchStatusesSql, {apply.user_id, apply.client_batch_id}, true}}));
        // Index 2 is the status query, the third statement above; a statement added before it
        // would shift the index.
        auto plain = TRY(plain_accepted_statements(apply, first[2]));
        const auto rejected = rejected_rows(apply.rejected);
        // An empty half needs no statement, but `plain` and `rejected` are empty both then and
        // when a result does not fit, so the lists themselves are asked too.
        if ((plain || apply.applied.empty()) && (rejected || apply.rejected.empty())) {
            // The set statements, the rejections, the batch's echoed mark and COMMIT in one round
            // trip.
            std::vector<SyncStatement> statements;
            // Only the statements are moved out. `plain` keeps the texts they point into and lives
            // until the commit below has run.
            if (plain) statements = std::move(plain->statements);
            if (rejected) statements.push_back({kRejectMutationsSql, {apply.user_id, apply.client_batch_id, *rejected}});
            // Placed last so that it sees the statuses which the accept and reject statements
            // leave.
            statements.push_back({kMarkBatchEchoedStatement, {apply.user_id, apply.client_batch_id}});
            TRY(sync_run_then_commit(tx, std::move(statements)));
            return {};
        }
        // Reached when at least one half does not fit the set form; the applied half can still use
        // its set statements. Nothing is committed yet, so a rejection that fails below does not
        // leave the accepted results committed without it.
        if (plain)
            TRY(sync_sql_run_together(tx, std::move(plain->statements)));
        else
            for (const auto& result : apply.applied) TRY(apply_accepted_result(tx, apply, result));
        // One by one: each rejection fails in its turn, after what comes before it.
        for (const auto& result : apply.rejected) {
            if (!result.is_object()) return fail("rejected sync result must be object");
            const auto mutation_id = TRY(row_string_field(result, "client_mutation_id"));
            const Json* reason = response_member(result, "reason");
            const std::string text = reason && reason->is_string() ? reason->get<std::string>() : kDefaultRejectReason;
            TRY(sync_sql_execute(tx, kRejectMutationSql,
                                 {apply.user_id, apply.client_batch_id, mutation_id, json_canonical_text(result), text}));
        }
        return sync_execute_then_commit(tx, kMarkBatchEchoedStatement, {apply.user_id, apply.client_batch_id});
    });
}

// Hands out, without running them, the two statements that are worded to keep their plans on the
// mutations' keys.
std::vector<std::string_view> sync_write_response_batch_statements() { return {kBatchStatusesSql, kAcceptMutationsSql}; }

// The check runs through `sql` before the transaction on `conn` opens, so an answer that fails it
// writes nothing. The counts are those of the answer, not of changed rows: an applied result whose
// mutation was already echoed still counts.
Result<WriteResponseCounts> sync_write_response_apply(PgConnection& conn, SyncSql& sql, const std::string& user_id,
                                                      const std::string& client_batch_id, const Json& response) {
    const auto apply = TRY(check_write_response(sql, user_id, client_batch_id, response));
    TRY(sync_outbox_apply_write_response(conn, apply));
    return WriteResponseCounts{apply.applied.size(), apply.rejected.size()};
}

} // namespace merivane::db
