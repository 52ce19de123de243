#include "plugins/db/sync/shape/row_apply.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <span>

#include <fmt/ranges.h>

#include "plugins/db/sync/outbox/outbox_batches.hpp"
#include "plugins/db/sync/statement_pieces.hpp"
#include "support/json/uuid.hpp"
#include "support/json/writer.hpp"

namespace merivane::db {
namespace {

// Rows per set statement: bounds the parameter text of one statement, and with it the
// connection's buffers, which keep their largest size for the program's life.
constexpr std::size_t kRowsPerStatement = 1000;
// Statements of one insert sent together: bounds what the connection's input buffer holds of
// answers not read yet.
constexpr std::size_t kChunksPerPipeline = 4;

constexpr const char* kLatestMutationSql =
    "SELECT mutation.client_mutation_id,\n                mutation.op,\n                mutation.status,\n"
    "                batch.sent_at::text AS sent_at\n         FROM sync_outbox_mutation mutation\n"
    "         LEFT JOIN sync_outbox_batch batch\n           ON batch.client_batch_id = mutation.client_batch_id\n"
    "         WHERE mutation.user_id = $1::uuid\n           AND mutation.table_key = $2\n"
    "           AND mutation.pk_hash = $3\n         ORDER BY mutation.created_at DESC\n         LIMIT 1";
constexpr const char* kParentContextSql =
    "SELECT id::text AS id, user_id::text AS user_id, deleted\n         FROM context\n         WHERE id = $1::uuid";
constexpr const char* kUpdatedAfterSql = "SELECT $1::timestamptz > $2::timestamptz AS exists";
// The echo statements read and write the outbox through its keys alone, so their plans are sound
// whatever the statistics of the outbox say: it grows by whole batches between two analyses, and
// a join planned for a table of one row ran for seconds on thousands. Each asked key drives one
// index lookup (a LATERAL subquery kept apart by OFFSET 0, which the planner cannot turn into a
// join of its own choice): `= ANY` of a key array as a filter over all the user's rows costs the
// array's length for every row read. A row's mutations are found by its key alone and their
// status tested after: a status the statistics call rare would otherwise lead the planner to the
// status index, which reads every mutation in that status.
// The open mutations of the asked rows, each with whether no open mutation of its row is newer.
constexpr const char* kOpenMutationsOfRowsSql =
    "SELECT open.client_mutation_id, open.client_batch_id, open.op, open.pk_hash, open.latest FROM "
    "unnest($3::text[]) AS asked(pk_hash) CROSS JOIN LATERAL (SELECT client_mutation_id, client_batch_id, op, pk_hash, "
    "created_at = max(created_at) OVER () AS latest FROM (SELECT client_mutation_id, client_batch_id, op, pk_hash, "
    "created_at, status FROM sync_outbox_mutation WHERE user_id = $1::uuid AND table_key = $2 AND pk_hash = "
    "asked.pk_hash OFFSET 0) AS row_mutation WHERE status IN ('pending_send', 'sending', 'accepted_waiting_echo', "
    "'failed_retryable')) AS open";
constexpr const char* kBatchesSentAtSql =
    "SELECT batch.client_batch_id, batch.sent_at FROM unnest($1::text[]) AS asked(id) CROSS JOIN LATERAL (SELECT "
    "client_batch_id, sent_at::text AS sent_at FROM sync_outbox_batch WHERE client_batch_id = asked.id OFFSET 0) AS batch";
// The settled echoes ($2, their client ids) and, of their rows ($4, key hashes of table $3), the
// older mutations still waiting: an echo settled as a set is its row's latest open mutation, so
// every other one of the row waiting for an echo is older. One statement, read by key alone: the
// user's rows are named by their primary key as an array computed first (an array the planner
// does not know the length of, so the key's index is its cheapest path), each found by its key.
constexpr const char* kMarkEchoesSettledSql =
    "UPDATE sync_outbox_mutation SET status = 'echoed', echoed_at = COALESCE(echoed_at, now()), updated_at = now(), "
    "last_error = NULL WHERE client_mutation_id = ANY(ARRAY(SELECT given.client_mutation_id FROM unnest($2::text[]) "
    "AS asked(id) CROSS JOIN LATERAL (SELECT client_mutation_id, user_id FROM sync_outbox_mutation WHERE "
    "client_mutation_id = asked.id OFFSET 0) AS given WHERE given.user_id = $1::uuid UNION ALL SELECT "
    "waiting.client_mutation_id FROM unnest($4::text[]) AS asked(pk_hash) CROSS JOIN LATERAL (SELECT "
    "client_mutation_id, status FROM sync_outbox_mutation WHERE user_id = $1::uuid AND table_key = $3 AND pk_hash = "
    "asked.pk_hash OFFSET 0) AS waiting WHERE waiting.status = 'accepted_waiting_echo')) RETURNING client_batch_id";

// The bookkeeping of echoed rows: sent when unchanged since their send, no longer new once their
// insert is echoed. A row neither mark changes is not written: one already sent and not new (as
// the write response leaves an accepted row) would only run its triggers again; a new row is
// written as before (the sync trigger settles its mark).
// The rows of one send time ($3): all of them $1, the inserted ones $4, read by key alone.
constexpr const char* kMarkSentRowsSet =
    " AS target SET sent_to_server = target.sent_to_server OR target.updated_at <= $3::timestamptz, new = target.new "
    "AND NOT (target.id = ANY($4::uuid[])) WHERE target.id = ANY(ARRAY(SELECT unnest($1::uuid[]))) AND "
    "((NOT target.sent_to_server AND target.updated_at <= $3::timestamptz) OR target.new) AND ";

// Settles a given echo on a "skipped" outcome (always) or a "deferred" one (only an older echo).
Result<std::string> settled(SyncSql& sql, const std::string& user_id, const std::optional<EchoMatch>& echo,
                            std::string_view outcome) {
    if (echo && (outcome == kRowSkipped || !echo->latest)) TRY(mark_mutation_echoed(sql, user_id, echo->client_mutation_id));
    return std::string(outcome);
}

// A row's non-empty text column in place (as json_string_value reads it, without the copy).
const std::string* given_text(const Json& row, std::string_view name) {
    const auto it = row.find(name);
    if (it == row.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return nullptr;
    return &it->get_ref<const std::string&>();
}

Result<std::optional<Json>> optional_object(Result<std::optional<Json>> row) {
    if (!row) return row;
    if (*row && !(*row)->is_object()) return fail(kSyncRowNotObject);
    return row;
}

} // namespace

Result<std::optional<Json>> load_local_sync_row(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                                                const std::string& id) {
    TRY(sync_check_identifier(table.table));
    const std::string name(table.table);
    // Only the user's rows: an id another local owner holds is not this user's row.
    const std::string statement =
        table.owned_through_context
            ? "SELECT target.id::text AS id,\n                    target.context_id::text AS context_id,\n"
              "                    target.deleted,\n                    target.synced,\n                    target.new,\n"
              "                    target.updated_at::text AS updated_at\n             FROM " + name +
                  " target\n             WHERE target.id = $1::uuid AND " + sync_row_scope(table)
            : "SELECT target.id::text AS id,\n                    target.deleted,\n                    target.synced,\n"
              "                    target.new,\n                    target.updated_at::text AS updated_at,\n"
              "                    target.user_id::text AS user_id\n             FROM " + name +
                  " target\n             WHERE target.id = $1::uuid AND " + sync_row_scope(table);
    return optional_object(sync_sql_query(sql, statement, {id, user_id}));
}

Result<std::optional<Json>> load_parent_context(SyncSql& sql, const std::string& context_id) {
    return optional_object(sync_sql_query(sql, kParentContextSql, {context_id}));
}

Result<bool> row_updated_after(SyncSql& sql, const Json& row, const std::string& timestamp) {
    auto updated = row.find("updated_at");
    if (updated == row.end() || !updated->is_string()) return false;
    return sync_sql_query_flag(sql, kUpdatedAfterSql, {*updated, timestamp});
}

namespace {

std::vector<std::string> shape_write_columns(const SyncTableDef& table, const Json& row) {
    std::vector<std::string> columns;
    for (auto c : table.apply_columns) columns.emplace_back(c);
    if (!table.owned_through_context) columns.emplace_back("user_id");
    if (row.contains("created_at") && table.key != "usage_event") columns.emplace_back("created_at");
    columns.emplace_back("updated_at");
    columns.emplace_back("deleted");
    return columns;
}

Result<> fail_taken_id(const SyncTableDef& table, const std::string& id) {
    // The server-write trigger drops an insert whose id is already taken: here by a row of
    // another owner, which must not be taken over.
    return fail(Error::wrap(kSyncExecuteFailed, Error("shape row id " + id + " of " + std::string(table.key) +
                                                      " is held by another local owner")));
}

Result<> write_one_shape_row(SyncSql& sql, const SyncTableDef& table, const Json& row, bool exists) {
    const auto id = TRY(row_string_field(row, "id"));
    const auto columns = shape_write_columns(table, row);
    TRY(sync_check_identifier(table.table));
    const std::string name(table.table);
    const auto column_value = [](std::string_view key, const Json& values, std::string_view column) {
        return shape_row_column_value(key, values, column);
    };
    auto params = sync_row_parameter_values(table.key, id, row, columns, column_value);
    if (!exists) {
        std::string names = "id";
        std::string placeholders = "$1::uuid";
        for (std::size_t i = 0; i < columns.size(); ++i) {
            names += ", " + columns[i];
            placeholders += ", " + TRY(sync_column_cast_type(i + 2, table, columns[i]));
        }
        params.insert(params.begin(), Json(id));
        auto inserted = sql.db_query_cached("INSERT INTO " + name + " (" + names + ") VALUES (" + placeholders + ") RETURNING id",
                                     params);
        if (!inserted) return fail(Error::wrap(kSyncExecuteFailed, inserted.error()));
        if (inserted->empty()) return fail_taken_id(table, id);
        return {};
    }
    const auto assignments = TRY(sync_assignment_list(
        table.key, columns, 1,
        [&table](std::size_t number, std::string_view, std::string_view column) { return sync_column_cast_type(number, table, column); }));
    params.push_back(id);
    return sync_sql_execute(sql, fmt::format("UPDATE {} SET {} WHERE id = ${}::uuid", name, fmt::join(assignments, ", "), params.size()),
                            params);
}

// The local row select list of `table` aliased "target".
std::string local_row_select(const SyncTableDef& table) {
    return table.owned_through_context
               ? "target.id::text AS id,\n                    target.context_id::text AS context_id,\n"
                 "                    target.deleted,\n                    target.synced,\n                    target.new,\n"
                 "                    target.updated_at::text AS updated_at"
               : "target.id::text AS id,\n                    target.deleted,\n                    target.synced,\n"
                 "                    target.new,\n                    target.updated_at::text AS updated_at,\n"
                 "                    target.user_id::text AS user_id";
}

// The change-log trigger of a table with its arguments (NUL-ended, in the escape form) and the
// table's columns; only while the trigger function leaves a set insert's entries to its statement.
constexpr const char* kPoolTriggerSql =
    "SELECT encode(t.tgargs, 'escape') AS args, (SELECT coalesce(jsonb_agg(a.attname::text ORDER BY a.attnum), "
    "'[]'::jsonb) FROM pg_attribute a WHERE a.attrelid = t.tgrelid AND a.attnum > 0 AND NOT a.attisdropped) AS columns "
    "FROM pg_trigger t JOIN pg_proc p ON p.oid = t.tgfoid WHERE t.tgrelid = $1::regclass "
    "AND t.tgname = 'z_pool_change_log_insert_trigger' AND t.tgenabled <> 'D' AND p.proname = 'pool_change_log_handle' "
    "AND position('merivane.pool_change_set_insert' IN p.prosrc) > 0";
// The table whose set update gives back its own rows' change-log entries (its row trigger skips
// the statement's changes while this names it).
constexpr const char* kSetUpdateSetting = "merivane.pool_change_set_update";
// Whether the change-log trigger of a table ($1) leaves a set update's changes to the statement,
// and every other trigger that runs after an update of the table runs only for a row the update
// marks deleted (which no shape row's update does): nothing else then writes while the statement
// runs, and its entries stand where the trigger's would.
constexpr const char* kSetUpdateTriggersSql =
    "SELECT position('merivane.pool_change_set_update' IN pg_get_triggerdef(t.oid)) > 0 AND NOT EXISTS (SELECT 1 "
    "FROM pg_trigger o WHERE o.tgrelid = t.tgrelid AND NOT o.tgisinternal AND o.oid <> t.oid AND o.tgenabled <> 'D' "
    "AND (o.tgtype & 16) <> 0 AND (o.tgtype & 2) = 0 AND position('(new.deleted = true)' IN pg_get_triggerdef(o.oid)) = 0) "
    "AS usable FROM pg_trigger t WHERE t.tgrelid = $1::regclass AND t.tgname = 'z_pool_change_log_trigger' "
    "AND t.tgenabled <> 'D'";
constexpr const char* kSetInsertSetting = "merivane.pool_change_set_insert";
constexpr const char* kSetInsertMarksSetting = "merivane.sync_set_insert";
// The id the change log's next entry gets: entries written before have smaller ones.
constexpr const char* kNextLogIdSql = "SELECT nextval(pg_get_serial_sequence('meta.pool_change_log', 'id')) AS position";

// The change log's next id as kNextLogIdSql answers it.
Result<std::int64_t> log_position(const Rows& rows) {
    if (rows.empty() || !rows.front().is_object()) return fail("change log position must be a row");
    auto it = rows.front().find("position");
    if (it == rows.front().end() || !it->is_number_integer()) return fail("change log position must be a number");
    return it->get<std::int64_t>();
}

// The stored embeddings of resources of one type ($2), by their contexts ($1) and keys ($3).
constexpr const char* kStoredHashesSql =
    "SELECT stored.context_id::text AS context_id, stored.resource_key, stored.content_hash FROM agent_resource_embedding "
    "AS stored WHERE stored.context_id = ANY($1::uuid[]) AND stored.resource_type = $2::agent_resource_type "
    "AND stored.resource_key = ANY($3::text[])";
// The columns of a table with their types, as an array parameter of the column is cast.
constexpr const char* kColumnTypesSql =
    "SELECT a.attname::text AS name, format_type(a.atttypid, a.atttypmod) AS type FROM pg_attribute a "
    "WHERE a.attrelid = $1::regclass AND a.attnum > 0 AND NOT a.attisdropped";
// jsonb_build_object takes at most 100 arguments.
constexpr std::size_t kColumnsPerObject = 40;

constexpr const char* kSetInsertSettingsSql =
    "SELECT set_config($1, $2, true) AS logging, set_config($3, $4, true) AS marking";

// The table whose set insert logs its own entries, and the one whose set insert writes its own
// sync marks (empty: none), in one statement.
Result<> set_insert_settings(SyncSql& sql, const std::string& logging, const std::string& marking) {
    auto r = sql.db_query_cached(kSetInsertSettingsSql,
                                 {Json(kSetInsertSetting), Json(logging), Json(kSetInsertMarksSetting), Json(marking)});
    if (!r) return fail(Error::wrap(kSyncSetLocalFailed, r.error()));
    return {};
}

Result<> set_update_setting(SyncSql& sql, const std::string& table) {
    auto r = sql.db_query_cached("SELECT set_config($1, $2, true)", {Json(kSetUpdateSetting), Json(table)});
    if (!r) return fail(Error::wrap(kSyncSetLocalFailed, r.error()));
    return {};
}

// The text columns the embedding check reads of a resource table's row (none: not a resource
// whose read the set insert makes).
constexpr std::array<std::string_view, 1> kNoteReadColumns{"content"};
constexpr std::array<std::string_view, 2> kAppReadColumns{"name", "url"};
std::span<const std::string_view> resource_columns(std::string_view table_key) {
    if (table_key == "canvas_note") return kNoteReadColumns;
    if (table_key == "canvas_app") return kAppReadColumns;
    return {};
}

const Json kNullJson = nullptr;

// One element of an array literal: quoted, so the element type's input function reads the text
// as it is.
void append_array_element(std::string& array, std::string_view text) {
    if (array.size() > 1) array += ',';
    array += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') array += '\\';
        array += c;
    }
    array += '"';
}

void append_array_null(std::string& array) { array += array.size() > 1 ? ",NULL" : "NULL"; }

std::string canonical_id(const std::string& id) {
    auto parsed = wire::Uuid::parse(id);
    return parsed ? parsed->to_string() : id;
}

} // namespace

Result<> write_shape_row(SyncSql& sql, const std::string& user_id, const SyncTableDef& table, const Json& row) {
    const auto id = TRY(row_string_field(row, "id"));
    TRY(sync_check_identifier(table.table));
    const std::string name(table.table);
    auto existing = sync_sql_query(sql,
                                   "SELECT 1 AS found FROM " + name + " AS target WHERE target.id = $1::uuid AND " +
                                       sync_row_scope(table),
                                   {id, user_id});
    if (!existing) return fail(existing.error());
    return write_one_shape_row(sql, table, row, existing->has_value());
}

ShapeRowBatch::ShapeRowBatch(SyncSql& sql, const std::string& user_id, const SyncTableDef& table)
    : sql_(sql), user_id_(user_id), table_(table) {}

Result<> ShapeRowBatch::load_local_rows(const std::vector<std::string>& ids) {
    TRY(sync_check_identifier(table_.table));
    // The asked text keys the answer, whatever form of the UUID the server sent. Each asked id is
    // looked up by the primary key (the subquery is kept apart from the join by OFFSET 0), so no
    // plan reads the whole table or the parent's rows for a chunk, whatever the statistics say.
    const std::string statement = "SELECT asked.value AS asked_id, found.* FROM unnest($1::text[]) AS asked(value) "
                                  "CROSS JOIN LATERAL (SELECT " + local_row_select(table_) + " FROM " +
                                  std::string(table_.table) + " target WHERE target.id = asked.value::uuid AND " +
                                  sync_row_scope_filter(table_) + " OFFSET 0) AS found";
    for (std::size_t start = 0; start < ids.size(); start += kRowsPerStatement) {
        // One text array literal of the asked ids: no JSON built here or parsed by the server.
        std::string chunk = "{";
        for (std::size_t i = start; i < ids.size() && i < start + kRowsPerStatement; ++i) {
            append_array_element(chunk, ids[i]);
            local_.emplace(ids[i], std::nullopt);
        }
        chunk += '}';
        // Planned for each call: a plan kept from a smaller table would outlive its fit.
        auto rows = sql_.db_query(statement, {chunk, user_id_});
        if (!rows) return fail(Error::wrap(kSyncQueryFailed, rows.error()));
        for (auto& row : *rows) {
            if (!row.is_object()) return fail(kSyncRowNotObject);
            auto asked = TRY(row_string_field(row, "asked_id"));
            row.erase("asked_id");
            local_[asked] = std::move(row);
        }
    }
    return {};
}

Result<std::optional<Json>> ShapeRowBatch::local_row(const std::string& id) {
    if (auto it = local_.find(id); it != local_.end()) return it->second;
    return load_local_sync_row(sql_, user_id_, table_, id);
}

Result<const std::optional<Json>*> ShapeRowBatch::parent_context(const std::string& context_id) {
    if (auto it = contexts_.find(context_id); it != contexts_.end()) return &it->second;
    auto context = TRY(load_parent_context(sql_, context_id));
    return &contexts_.emplace(context_id, std::move(context)).first->second;
}

Result<std::optional<Json>> ShapeRowBatch::group(const std::string& group_id) {
    if (auto it = groups_.find(group_id); it != groups_.end()) return it->second;
    auto group = TRY(load_member_group(sql_, group_id));
    if (group && !group->is_object()) return fail(kSyncRowNotObject);
    groups_.emplace(group_id, group);
    return group;
}

Result<> ShapeRowBatch::load_echoes(const std::vector<std::pair<std::string, std::string>>& id_and_client_ids) {
    for (std::size_t start = 0; start < id_and_client_ids.size(); start += kRowsPerStatement) {
        std::vector<std::string> hashes;
        for (std::size_t i = start; i < id_and_client_ids.size() && i < start + kRowsPerStatement; ++i) {
            const auto& [id, client] = id_and_client_ids[i];
            hashes.push_back(sync_row_pk_hash(id));
            echoes_.emplace(id + "\n" + client, std::nullopt);
        }
        // Planned for each call, with the keys as constants.
        auto rows = sql_.db_query(kOpenMutationsOfRowsSql,
                                  {user_id_, std::string(table_.key), sql_text_array_literal(hashes)});
        if (!rows) return fail(Error::wrap(kSyncQueryFailed, rows.error()));
        struct Open {
            EchoMatch match;
            std::string pk_hash;
            std::optional<std::string> batch;
        };
        std::map<std::string, Open> open;
        std::vector<std::string> batches;
        for (const auto& row : *rows) {
            if (!row.is_object()) return fail("outbox echo row must be object");
            Open o;
            o.match.client_mutation_id = TRY(row_string_field(row, "client_mutation_id"));
            o.match.op = TRY(row_string_field(row, "op"));
            o.match.latest = json_field_is_true(row, "latest");
            o.pk_hash = TRY(row_string_field(row, "pk_hash"));
            o.batch = json_string_value(row, "client_batch_id");
            if (o.batch) batches.push_back(*o.batch);
            open.insert_or_assign(o.match.client_mutation_id, std::move(o));
        }
        std::map<std::string, std::string> sent_at;
        if (!batches.empty()) {
            std::sort(batches.begin(), batches.end());
            batches.erase(std::unique(batches.begin(), batches.end()), batches.end());
            auto sent = sql_.db_query(kBatchesSentAtSql, {sql_text_array_literal(batches)});
            if (!sent) return fail(Error::wrap(kSyncQueryFailed, sent.error()));
            for (const auto& row : *sent) {
                auto batch = json_string_value(row, "client_batch_id");
                auto at = json_string_value(row, "sent_at");
                if (batch && at) sent_at.emplace(*batch, *at);
            }
        }
        // The mutation each row names, when it is open and of that row.
        for (std::size_t i = start; i < id_and_client_ids.size() && i < start + kRowsPerStatement; ++i) {
            const auto& [id, client] = id_and_client_ids[i];
            auto it = open.find(client);
            if (it == open.end() || it->second.pk_hash != hashes[i - start]) continue;
            EchoMatch match = it->second.match;
            if (it->second.batch)
                if (auto at = sent_at.find(*it->second.batch); at != sent_at.end()) match.sent_at = at->second;
            echoes_[id + "\n" + client] = std::move(match);
        }
    }
    return {};
}

Result<std::optional<EchoMatch>> ShapeRowBatch::echo(const std::string& id,
                                                      const std::optional<std::string>& last_client_mutation_id) {
    if (last_client_mutation_id)
        if (auto it = echoes_.find(id + "\n" + *last_client_mutation_id); it != echoes_.end()) return it->second;
    return find_waiting_echo_mutations(sql_, user_id_, table_.key, id, last_client_mutation_id, std::nullopt);
}

Result<> ShapeRowBatch::write_echo(const Json& row, bool exists, const EchoMatch& echo) {
    TRY(write(row, exists, echo.latest));
    const auto id = TRY(row_string_field(row, "id"));
    if (echo.latest && echo.sent_at) {
        auto& sent = sent_rows_[*echo.sent_at];
        sent.ids.push_back(id);
        if (echo.op == "insert") sent.inserted.push_back(id);
    }
    echoed_mutations_.push_back(echo.client_mutation_id);
    echoed_rows_.push_back(sync_row_pk_hash(id));
    return {};
}

void ShapeRowBatch::forget_parents() {
    contexts_.clear();
    groups_.clear();
}

Result<> ShapeRowBatch::write(const Json& row, bool exists, bool own_echo) {
    auto id = TRY(row_string_field(row, "id"));
    // The column list differs between rows only by the creation time.
    const bool with_created = row.contains("created_at") && table_.key != "usage_event";
    if (!ids_.empty() && (exists == inserting_ || own_echo != own_echo_ || with_created != with_created_ ||
                          ids_.size() >= kRowsPerStatement)) {
        // A full chunk of plain inserts waits for the next ones of its kind (echo marks settle
        // after their own statement).
        const bool same = exists != inserting_ && own_echo == own_echo_ && with_created == with_created_;
        if (same && inserting_ && sent_rows_.empty() && echoed_mutations_.empty() &&
            sealed_.size() + 1 < kChunksPerPipeline) {
            sealed_.push_back(Chunk{std::move(ids_), std::move(arrays_)});
            ids_.clear();
            arrays_.clear();
        } else {
            TRY(flush());
        }
    }
    if (ids_.empty()) {
        inserting_ = !exists;
        own_echo_ = own_echo;
        with_created_ = with_created;
        columns_ = shape_write_columns(table_, row);
    }
    // Written straight as the statement's array parameters, one element per row: each value as
    // its one-row statement's text parameter would carry it.
    if (arrays_.empty()) arrays_.assign(columns_.size() + 1, "{");
    append_array_element(arrays_[0], id);
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const auto& column = columns_[i];
        const Json* value = &kNullJson;
        Json computed;
        if (column == "updated_at" || column == "deleted") {
            computed = shape_row_column_value(table_.key, row, column);
            value = &computed;
        } else if (auto it = row.find(column); it != row.end()) {
            value = &*it;
        }
        if (value->is_string()) append_array_element(arrays_[i + 1], value->get_ref<const std::string&>());
        else if (auto text = pg_param_text(*value)) append_array_element(arrays_[i + 1], *text);
        else append_array_null(arrays_[i + 1]);
    }
    local_.erase(id);
    ids_.push_back(std::move(id));
    return {};
}

Result<const std::map<std::string, std::string>*> ShapeRowBatch::column_types() {
    if (column_types_) return &*column_types_;
    auto rows = sql_.db_query_cached(kColumnTypesSql, {std::string(table_.table)});
    if (!rows) return fail(Error::wrap(kSyncQueryFailed, rows.error()));
    std::map<std::string, std::string> types;
    for (const auto& row : *rows) {
        auto name = json_string_value(row, "name");
        auto type = json_string_value(row, "type");
        if (!name || !type) return fail("sync column type row must name a column and a type");
        types.emplace(std::move(*name), std::move(*type));
    }
    column_types_ = std::move(types);
    return &*column_types_;
}

Result<const std::optional<ShapeRowBatch::PoolLog>*> ShapeRowBatch::pool_log() {
    if (pool_log_) return &*pool_log_;
    auto& out = pool_log_.emplace();
    auto found = TRY(sync_sql_query(sql_, kPoolTriggerSql, {std::string(table_.table)}));
    if (!found || !found->is_object()) return &out;
    const auto args_text = json_string_value(*found, "args");
    if (!args_text) return &out;
    std::vector<std::string> args;
    constexpr std::string_view kEnd = "\\000";
    for (std::string_view rest = *args_text; !rest.empty();) {
        const auto end = rest.find(kEnd);
        if (end == std::string_view::npos) return &out; // not the trigger's own form
        args.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end + kEnd.size());
    }
    // Anything escaped (a backslash, a byte beyond ASCII) is left to the trigger.
    for (const auto& arg : args)
        if (arg.find('\\') != std::string::npos) return &out;
    if (args.size() < 4 || (args[1] != "true" && args[1] != "false")) return &out;
    const auto columns = TRY(parse_stored_json(found->value("columns", Json::array())));
    std::set<std::string> has;
    if (columns.is_array())
        for (const auto& c : columns)
            if (c.is_string()) has.insert(c.get<std::string>());
    auto usable = [&](const std::string& column) { return sync_identifier_is_safe(column) && has.contains(column); };
    PoolLog log{args[0], args[1] == "true", args[2], args[3], {}, has.contains("deleted")};
    if (!usable(log.key_column) || (!log.context_column.empty() && !usable(log.context_column))) return &out;
    for (std::size_t i = 4; i < args.size(); ++i) {
        if (!sync_identifier_is_safe(args[i])) return &out;
        if (has.contains(args[i])) log.public_columns.push_back(args[i]); // as a key of the row's JSON
    }
    out = std::move(log);
    return &out;
}

namespace {

// The row's public columns as one JSON object, as the row trigger writes it: `jsonb_build_object`
// of at most kColumnsPerObject columns each, joined by ||; `row` names the row in the statement.
std::string public_object(const std::vector<std::string>& columns, const std::string& row) {
    std::string object;
    for (std::size_t start = 0; start == 0 || start < columns.size(); start += kColumnsPerObject) {
        if (!object.empty()) object += " || ";
        object += "jsonb_build_object(";
        for (std::size_t i = start; i < columns.size() && i < start + kColumnsPerObject; ++i)
            object += (i == start ? "'" : ", '") + columns[i] + "', " + row + "." + columns[i];
        object += ")";
    }
    return object;
}

} // namespace

// The change-log entries of rows a set statement inserted (their ids, in the statement's order), as
// the row trigger would have written them: none for a row inserted as deleted.
std::string ShapeRowBatch::log_statement() const {
    const auto& log = **pool_log_;
    const std::string object = public_object(log.public_columns, "t");
    const std::string context =
        log.context_column.empty() ? "NULL::uuid" : "(to_jsonb(t." + log.context_column + ") #>> '{}')::uuid";
    return "INSERT INTO meta.pool_change_log (batch_id, table_name, pool_name, snapshot, op, row_id, context_id, row_json) "
           "SELECT batch.id, $2, $3, $4::boolean, 'INSERT', to_jsonb(t." + log.key_column + ") #>> '{}', " + context +
           ", " + object + " FROM jsonb_array_elements_text($1::jsonb) WITH ORDINALITY AS inserted(id, ordinality) JOIN " +
           std::string(table_.table) + " AS t ON t.id = inserted.id::uuid, (SELECT nullif(current_setting("
           "'merivane.pool_change_batch_id', true), '') AS id) AS batch WHERE batch.id IS NOT NULL" +
           (log.has_deleted ? " AND NOT coalesce(t.deleted, false)" : "") + " ORDER BY inserted.ordinality";
}

Result<bool> ShapeRowBatch::update_logs_itself() {
    if (update_logs_itself_) return *update_logs_itself_;
    bool usable = TRY(pool_log())->has_value();
    if (usable) usable = TRY(sync_sql_query_flag(sql_, kSetUpdateTriggersSql, {std::string(table_.table)}));
    update_logs_itself_ = usable;
    return usable;
}

// The row trigger's steps for each updated row, in the statement: both versions as JSON once; a
// change of the sync bookkeeping alone gives nothing; a row now deleted its DELETE (unless it was
// deleted before); otherwise a move to another context the old context's DELETE, and a move, a
// revival or a change of the public columns the new row's INSERT. The entries are given back in
// the response's order, each row's DELETE before its INSERT, with the values the trigger would
// log (the key and context as their JSON text, the public columns as one object), none outside a
// live batch. Parameters after the arrays: the key column, the context column (null: none) and
// the public columns.
std::string ShapeRowBatch::update_returning_entries(const std::string& update, std::size_t arrays) const {
    const auto& log = **pool_log_;
    const std::string name(table_.table);
    auto param = [&](std::size_t i) { return "$" + std::to_string(arrays + i); };
    const std::string bookkeeping = "ARRAY['new', 'sent_to_server', 'modified_columns', 'synced']";
    // A read column the entry does not carry already, as the set insert reads it.
    std::string read, read_names;
    if (reads_resources()) {
        for (const auto& column : resource_columns(table_.key))
            if (!public_column(column)) {
                read += ", target." + std::string(column) + " AS resource_" + std::string(column);
                read_names += ", c.resource_" + std::string(column);
            }
        if (log.context_column != "context_id") {
            read += ", target.context_id::text AS resource_context_id";
            read_names += ", c.resource_context_id";
        }
    }
    // Each row's forms are made once (OFFSET 0 keeps them from being inlined into every use).
    return "WITH old AS MATERIALIZED (SELECT target.id, to_jsonb(target) AS data FROM " + name +
           " AS target WHERE target.id = ANY(ARRAY(SELECT unnest($1::uuid[])))), written AS (" + update +
           " RETURNING target.id, r.set_ordinality, to_jsonb(target) AS data" + read +
           ") SELECT e.op, e.row_id, e.context_id::text AS context_id, e.row_json::text AS row_json, c.id::text AS id, "
           "true AS logged" + read_names + " FROM (SELECT written.*, old.data AS o FROM written JOIN old ON old.id = "
           "written.id WHERE (old.data - " + bookkeeping + ") <> (written.data - " + bookkeeping + ") OFFSET 0) AS c "
           "CROSS JOIN (SELECT nullif(current_setting('merivane.pool_change_batch_id', true), '') AS id) AS batch "
           "CROSS JOIN LATERAL (SELECT coalesce((c.o ->> 'deleted')::boolean, false) AS old_deleted, "
           "coalesce((c.data ->> 'deleted')::boolean, false) AS new_deleted, (c.o ->> " + param(2) +
           "::text)::uuid AS old_context, (c.data ->> " + param(2) + "::text)::uuid AS new_context, c.o - u.unkept AS "
           "old_public, c.data - u.unkept AS new_public FROM (SELECT ARRAY(SELECT key FROM jsonb_object_keys(c.data) AS "
           "key WHERE NOT coalesce(key = ANY (" + param(3) + "::text[]), false)) AS unkept) AS u OFFSET 0) AS f "
           "CROSS JOIN LATERAL (VALUES (1, 'DELETE', c.o ->> " + param(1) + "::text, f.old_context, NULL::jsonb), "
           "(2, 'INSERT', c.data ->> " + param(1) + "::text, f.new_context, f.new_public)) AS e(step, op, row_id, "
           "context_id, row_json) WHERE batch.id IS NOT NULL AND CASE WHEN f.new_deleted THEN e.step = 1 AND NOT "
           "f.old_deleted WHEN e.step = 1 THEN f.old_context IS DISTINCT FROM f.new_context AND NOT f.old_deleted "
           "ELSE f.old_context IS DISTINCT FROM f.new_context OR f.old_deleted OR f.old_public IS DISTINCT FROM "
           "f.new_public END ORDER BY c.set_ordinality, e.step";
}

std::vector<Json> ShapeRowBatch::update_log_params() const {
    const auto& log = **pool_log_;
    return {Json(log.key_column), log.context_column.empty() ? Json(nullptr) : Json(log.context_column),
            Json(sql_text_array_literal(log.public_columns))};
}

// The rows inserted in the response's order, each with what its change-log entry would hold
// (none is made for a row inserted as deleted, or outside a live batch) and, of a note or an app,
// the row as the take reads it. The entry's values are the trigger's: the key and context as their
// JSON text (a uuid's is its text, read without a JSON value; a uuid key "id" is not returned twice),
// the public columns as one object.
std::string ShapeRowBatch::insert_returning_entries(const std::string& names, const std::string& selected,
                                                    const std::string& source,
                                                    const std::map<std::string, std::string>& types) const {
    const auto& log = **pool_log_;
    const std::string name(table_.table);
    const std::string object = public_object(log.public_columns, name);
    auto is_uuid = [&](const std::string& column) {
        const auto type = types.find(column);
        return type != types.end() && type->second == "uuid";
    };
    const std::string context = log.context_column.empty() ? "NULL::text"
                                : is_uuid(log.context_column)
                                    ? name + "." + log.context_column + "::text"
                                    : "((to_jsonb(" + name + "." + log.context_column + ") #>> '{}')::uuid)::text";
    const std::string row_id = log.key_column == "id" && is_uuid("id")
                                   ? std::string()
                                   : ", to_jsonb(" + name + "." + log.key_column + ") #>> '{}' AS row_id";
    std::string read;
    if (reads_resources()) {
        // A read column the entry does not carry already.
        for (const auto& column : resource_columns(table_.key))
            if (!public_column(column)) read += ", " + name + "." + std::string(column) + " AS resource_" + std::string(column);
        if (log.context_column != "context_id") read += ", " + name + ".context_id::text AS resource_context_id";
    }
    return "INSERT INTO " + name + " (" + names + ") SELECT " + selected + " FROM " + source + " RETURNING " + name +
           ".id::text AS id, "
           "nullif(current_setting('merivane.pool_change_batch_id', true), '') IS NOT NULL" +
           (log.has_deleted ? " AND NOT coalesce(" + name + ".deleted, false)" : std::string()) +
           " AS logged" + row_id + ", " + context + " AS context_id, (" + object + ")::text AS row_json" + read;
}

bool ShapeRowBatch::reads_resources() const {
    return !(*pool_log_)->snapshot && !resource_columns(table_.key).empty();
}

bool ShapeRowBatch::public_column(std::string_view column) const {
    const auto& columns = (*pool_log_)->public_columns;
    return std::find(columns.begin(), columns.end(), column) != columns.end();
}

// The read's context of an inserted row: its entry's, or the one read beside it.
const std::string* ShapeRowBatch::read_context(const Json& inserted) const {
    return given_text(inserted, (*pool_log_)->context_column == "context_id" ? "context_id" : "resource_context_id");
}

// Read after the statement, once for its rows: the insert changes no stored embedding, so each
// hash is the one a read beside the row would see.
Result<std::map<std::pair<std::string, std::string>, Json>> ShapeRowBatch::stored_hashes(const Rows& inserted) {
    std::map<std::pair<std::string, std::string>, Json> hashes;
    std::set<std::string> contexts;
    std::vector<std::string> keys;
    for (const auto& row : inserted) {
        if (!json_field_is_true(row, "logged")) continue;
        const auto* context = read_context(row);
        const auto* key = given_text(row, "id");
        if (!context || !key) continue;
        if (contexts.empty() || *contexts.rbegin() != *context) contexts.insert(*context);
        keys.push_back(*key);
    }
    if (keys.empty()) return hashes;
    auto rows = sql_.db_query(kStoredHashesSql, {sql_text_array_literal({contexts.begin(), contexts.end()}),
                                                 std::string(table_.key), sql_text_array_literal(keys)});
    if (!rows) return fail(Error::wrap(kSyncQueryFailed, rows.error()));
    for (auto& row : *rows) {
        auto context = json_string_value(row, "context_id");
        auto key = json_string_value(row, "resource_key");
        if (context && key) hashes.insert_or_assign({std::move(*context), std::move(*key)}, std::move(row["content_hash"]));
    }
    return hashes;
}

namespace {

// A returned entry's row_json text, read once straight into the change's form; `refusal` when it
// is missing or not an object.
Result<DbLiveRow> entry_live_row(const Json& row, std::string_view refusal) {
    auto object = row.find("row_json");
    if (object == row.end() || !object->is_string()) return fail(std::string(refusal));
    auto live = db_live_row_from_text(object->get_ref<const std::string&>());
    if (!live) return fail(Error::wrap(std::string(refusal), live.error()));
    return std::move(*live);
}

// A text column of a change as the take reads it (null when absent).
Result<Json> read_value(const DbLiveRow& change, std::string_view column) {
    const auto it = change.find(std::string(column));
    if (it == change.end() || it->second.value.is_null()) return Json();
    if (it->second.value.is_string()) return Json(it->second.value.get_ref<const std::string&>());
    return parse_json(it->second.value.dump());
}

} // namespace

// As the take reads a logged row's resource: the row's context, its text columns and the stored
// hash; null without a context, as the take's.
Result<Json> ShapeRowBatch::resource_read(Json& row, const DbLiveRow& live_row,
                                          const std::map<std::pair<std::string, std::string>, Json>& hashes) const {
    const auto* context = read_context(row);
    if (!context) return Json();
    Json hash;
    if (const auto* key = given_text(row, "id"); key && !hashes.empty())
        if (auto it = hashes.find({*context, *key}); it != hashes.end()) hash = it->second;
    Json read = {{"context_id", *context}, {"content_hash", std::move(hash)}};
    for (const auto& column : resource_columns(table_.key))
        read[std::string(column)] =
            public_column(column) ? TRY(read_value(live_row, column)) : std::move(row["resource_" + std::string(column)]);
    return read;
}

// The entries a set insert gave back, placed in the log's order right after the statement.
Result<> ShapeRowBatch::keep_run(Rows& inserted, std::optional<std::int64_t> position) {
    const auto& log = **pool_log_;
    PoolChangeRun run;
    const std::string name(table_.table);
    std::map<std::pair<std::string, std::string>, Json> hashes;
    if (reads_resources()) hashes = TRY(stored_hashes(inserted));
    for (auto& row : inserted) {
        if (!json_field_is_true(row, "logged")) continue;
        PoolChangeRow entry;
        entry.table_name = name;
        entry.pool_name = log.pool;
        entry.op = "INSERT";
        entry.snapshot = log.snapshot;
        if (auto row_id = row.find("row_id"); row_id != row.end()) {
            if (!row_id->is_string()) return fail("missing or invalid string field row_id");
            entry.row_id = std::move(row_id->get_ref<std::string&>());
        } else {
            const auto* id = given_text(row, "id");
            if (!id) return fail("missing or invalid string field row_id");
            entry.row_id = *id;
        }
        if (const auto* context = given_text(row, "context_id")) entry.context_id = *context;
        entry.live_row = TRY(entry_live_row(row, "set insert entry row_json must be an object"));
        if (reads_resources()) {
            run.reads.insert_or_assign({name, entry.row_id}, TRY(resource_read(row, *entry.live_row, hashes)));
        }
        run.entries.push_back(std::move(entry));
    }
    if (run.entries.empty()) return {};
    if (!position) {
        auto rows = sql_.db_query(kNextLogIdSql, {});
        if (!rows) return fail(Error::wrap(kSyncQueryFailed, rows.error()));
        position = TRY(log_position(*rows));
    }
    run.position = *position;
    runs_.push_back(std::move(run));
    return {};
}

Result<> ShapeRowBatch::flush() {
    if (ids_.empty() && sealed_.empty()) return {};
    TRY(sync_check_identifier(table_.table));
    const std::string name(table_.table);
    std::string statement;
    std::string selected = "r.id";
    std::string names = "id";
    std::string assignments;
    const auto& types = *TRY(column_types());
    // Each value is read by its column's input function (as an element of an array of the
    // column's type), as the text parameter of a one-row statement is; rows keep the response's
    // order.
    std::string arrays;
    std::string aliases = "id";
    std::size_t param = 0;
    auto add_array = [&](const std::string& column) -> Result<> {
        auto type = types.find(column);
        if (type == types.end()) return fail(Error("sync table " + std::string(table_.key) + " has no column " + column));
        // The catalogue's own names ("uuid", "double precision", an enumerated type): letters,
        // digits, "_" and spaces; anything else is not put into a statement.
        const auto& text = type->second;
        if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ' ';
            }))
            return fail("unsafe SQL type " + text);
        if (!arrays.empty()) arrays += ", ";
        arrays += "$" + std::to_string(++param) + "::" + type->second + "[]";
        return {};
    };
    TRY(add_array("id"));
    for (const auto& column : columns_) {
        TRY(sync_check_identifier(column));
        TRY(sync_column_cast_type(1, table_, column)); // a column the catalogue knows
        aliases += ", " + column;
        TRY(add_array(column));
        names += ", " + column;
        selected += ", r." + column;
        if (!assignments.empty()) assignments += ", ";
        assignments += column + " = r." + column;
    }
    const std::string source = "unnest(" + arrays + ") WITH ORDINALITY AS r(" + aliases + ", set_ordinality)";
    bool logs_itself = false;
    bool returns_entries = false;
    // An insert writes the marks the insert trigger gives a server row, and skips a taken id as it
    // does; the trigger is then left out for the statement's rows.
    const bool writes_marks = inserting_ && types.contains("new") && types.contains("modified_columns") &&
                              types.contains("sent_to_server");
    if (writes_marks) {
        names += ", new, modified_columns, sent_to_server";
        selected += ", false, '{}'::text[], false";
    }
    const std::string conflict = writes_marks ? " ON CONFLICT (id) DO NOTHING" : "";
    if (inserting_) {
        logs_itself = TRY(pool_log())->has_value();
        // An added chat's read joins its chat: its entries go through the log.
        returns_entries = logs_itself && table_.key != "messenger_added_chat";
        if (returns_entries)
            statement = insert_returning_entries(names, selected, source + " ORDER BY r.set_ordinality" + conflict, types);
        else
            statement = "INSERT INTO " + name + " (" + names + ") SELECT " + selected + " FROM " + source +
                        " ORDER BY r.set_ordinality" + conflict + " RETURNING id::text AS id";
    }
    // An update gives back its rows' change-log entries itself where the table lets it; the sent
    // marks before it change only the bookkeeping, which the trigger would not log either.
    const bool update_logs = !inserting_ && TRY(update_logs_itself());
    if (!inserting_) {
        // The rows are read by key: the ids as an array computed first, whose length the planner
        // does not know, make the primary key the cheapest path; a join to the arrays alone may
        // hash the whole table for each chunk.
        statement = "UPDATE " + name + " AS target SET " + assignments + " FROM " + source +
                    " WHERE target.id = ANY(ARRAY(SELECT unnest($1::uuid[]))) AND target.id = r.id";
        if (update_logs) {
            statement = update_returning_entries(statement, param);
            TRY(set_update_setting(sql_, name));
        }
    }

    // Rows an insert writes are not here yet: only an update's rows carry sent marks to settle.
    if (!sent_rows_.empty() && !inserting_) {
        // As mark_row_sent_to_server, one statement for the rows of each send time (a batch) so each
        // row is written and its triggers run once: sent when not changed since its send; an
        // inserted row is no longer new.
        for (const auto& [sent_at, sent] : sent_rows_)
            TRY(sync_sql_execute(sql_, "UPDATE " + name + kMarkSentRowsSet + sync_row_scope_filter(table_),
                                 {sql_text_array_literal(sent.ids), user_id_, sent_at, sql_text_array_literal(sent.inserted)}));
    }
    sent_rows_.clear();
    TRY(sync_sql_set_local(sql_, kSettingOwnEcho, own_echo_));
    if (logs_itself || writes_marks)
        TRY(set_insert_settings(sql_, logs_itself ? name : std::string(), writes_marks ? name : std::string()));
    // The full chunks of an insert that wait beside the current one go out with it in one
    // pipeline: the worker reads each statement's rows while the server runs the next.
    std::vector<Chunk> chunks = std::move(sealed_);
    sealed_.clear();
    chunks.push_back(Chunk{std::move(ids_), std::move(arrays_)});
    ids_.clear();
    arrays_.clear();
    std::vector<PgStep> steps;
    for (auto& chunk : chunks) {
        PgStep step{statement, {}, false, kSyncExecuteFailed};
        step.params.reserve(chunk.arrays.size());
        for (auto& array : chunk.arrays) step.params.emplace_back(std::move(array += '}'));
        chunk.arrays.clear();
        if (update_logs)
            for (auto& extra : update_log_params()) step.params.push_back(std::move(extra));
        steps.push_back(std::move(step));
        if (returns_entries && chunks.size() > 1) steps.push_back(PgStep{kNextLogIdSql, {}, false, kSyncQueryFailed});
    }
    std::vector<Rows> results;
    if (steps.size() == 1) {
        auto rows = sql_.db_query(steps[0].sql, steps[0].params);
        steps.clear();
        if (!rows) return fail(Error::wrap(kSyncExecuteFailed, rows.error()));
        results.push_back(std::move(*rows));
        if (logs_itself || writes_marks) TRY(set_insert_settings(sql_, "", ""));
        if (update_logs) TRY(set_update_setting(sql_, ""));
    } else {
        if (logs_itself || writes_marks)
            steps.push_back(PgStep{kSetInsertSettingsSql,
                                   {Json(kSetInsertSetting), Json(""), Json(kSetInsertMarksSetting), Json("")},
                                   false,
                                   kSyncSetLocalFailed});
        auto out = sql_.db_query_cached_together(std::move(steps));
        if (out.error) return fail(std::move(*out.error));
        results = std::move(out.rows);
    }
    const std::size_t stride = returns_entries && chunks.size() > 1 ? 2 : 1;
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        auto& rows = results[c * stride];
        const auto& ids = chunks[c].ids;
        if (inserting_ && rows.size() != ids.size()) {
            std::set<std::string> written;
            for (const auto& r : rows)
                if (auto it = r.find("id"); it != r.end() && it->is_string()) written.insert(it->get<std::string>());
            for (const auto& id : ids)
                if (!written.contains(canonical_id(id))) return fail_taken_id(table_, id);
            return fail(Error::wrap(kSyncExecuteFailed, Error("shape rows of " + std::string(table_.key) + " written twice")));
        }
        if (returns_entries) {
            std::optional<std::int64_t> position;
            if (stride == 2) position = TRY(log_position(results[c * stride + 1]));
            TRY(keep_run(rows, position));
            self_logged_ += ids.size();
        } else if (logs_itself) {
            Json inserted = Json::array();
            for (const auto& r : rows) inserted.push_back(r.value("id", Json()));
            const auto& log = **pool_log_;
            TRY(sync_sql_execute(sql_, log_statement(), {inserted, Json(name), Json(log.pool), Json(log.snapshot)}));
            self_logged_ += ids.size();
        }
        if (update_logs) {
            TRY(keep_update_run(rows));
            self_logged_updates_ += ids.size();
        }
        written_ += ids.size();
    }
    columns_.clear();
    if (!echoed_mutations_.empty()) {
        std::set<std::string> batches;
        auto marked = sql_.db_query(kMarkEchoesSettledSql, {user_id_, sql_text_array_literal(echoed_mutations_),
                                                            std::string(table_.key), sql_text_array_literal(echoed_rows_)});
        if (!marked) return fail(Error::wrap(kSyncExecuteFailed, marked.error()));
        for (const auto& r : *marked)
            if (auto batch = json_string_value(r, "client_batch_id")) batches.insert(*batch);
        echoed_mutations_.clear();
        echoed_rows_.clear();
        TRY(mark_batches_echoed(sql_, user_id_, {batches.begin(), batches.end()}));
    }
    return {};
}

// The entries a set update gave back (each its op), placed in the log's order right after the
// statement; an INSERT of a note or an app with the row as the take would read it.
Result<> ShapeRowBatch::keep_update_run(Rows& entries) {
    if (entries.empty()) return {};
    const auto& log = **pool_log_;
    PoolChangeRun run;
    const std::string name(table_.table);
    std::map<std::pair<std::string, std::string>, Json> hashes;
    if (reads_resources()) hashes = TRY(stored_hashes(entries));
    run.entries.reserve(entries.size());
    for (auto& row : entries) {
        PoolChangeRow entry;
        entry.table_name = name;
        entry.pool_name = log.pool;
        entry.op = TRY(row_string_field(row, "op"));
        entry.snapshot = log.snapshot;
        auto row_id = row.find("row_id");
        if (row_id == row.end() || !row_id->is_string()) return fail("missing or invalid string field row_id");
        entry.row_id = std::move(row_id->get_ref<std::string&>());
        if (const auto* context = given_text(row, "context_id")) entry.context_id = *context;
        if (entry.op == "DELETE") {
            run.entries.push_back(std::move(entry));
            continue;
        }
        entry.live_row = TRY(entry_live_row(row, "set update entry row_json must be an object"));
        if (reads_resources()) {
            run.reads.insert_or_assign({name, entry.row_id}, TRY(resource_read(row, *entry.live_row, hashes)));
        }
        run.entries.push_back(std::move(entry));
    }
    auto rows = sql_.db_query(kNextLogIdSql, {});
    if (!rows) return fail(Error::wrap(kSyncQueryFailed, rows.error()));
    run.position = TRY(log_position(*rows));
    runs_.push_back(std::move(run));
    return {};
}

Result<std::string> apply_shape_row(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                                    const Json& row, const std::optional<EchoMatch>& echo, bool open_mutations,
                                    ShapeRowBatch* batch) {
    const auto id = TRY(row_string_field(row, "id"));
    if (table.owned_through_context) {
        const auto context_id = TRY(row_string_field(row, "context_id"));
        std::optional<Json> loaded;
        const std::optional<Json>* found = &loaded;
        if (batch) found = TRY(batch->parent_context(context_id));
        else loaded = TRY(load_parent_context(sql, context_id));
        const auto& context = *found;
        if (!context) return settled(sql, user_id, echo, kRowDeferred);
        if (const auto* owner = given_text(*context, "user_id"); !owner || *owner != user_id)
            return fail("shape row parent context user_id mismatch");
        if (json_field_is_true(*context, "deleted")) return settled(sql, user_id, echo, kRowSkipped);
    } else {
        auto owner = row.find("user_id");
        if (owner == row.end() || !owner->is_string() || owner->get<std::string>() != user_id)
            return fail(std::string(table.key) + " shape row user_id mismatch");
    }

    auto rule = TRY(check_table_rules(sql, user_id, table, row, batch));
    if (rule != kRowReady) {
        if (table.key == "cef_profile") return rule; // the echo stays waiting
        return settled(sql, user_id, echo, rule);
    }

    std::optional<Json> local;
    if (batch) local = TRY(batch->local_row(id));
    else local = TRY(load_local_sync_row(sql, user_id, table, id));
    const bool local_deleted = local && json_field_is_true(*local, "deleted");

    std::optional<EchoMatch> echoed_delete;
    if (local_deleted) {
        auto latest = TRY(sync_sql_query(sql, kLatestMutationSql, {user_id, std::string(table.key), sync_row_pk_hash(id)}));
        if (latest && !latest->is_object()) return fail("latest outbox mutation row must be object");
        if (latest && json_string_value(*latest, "op") == "delete" && json_string_value(*latest, "status") == "echoed") {
            auto client = TRY(row_string_field(*latest, "client_mutation_id"));
            auto sent_at = json_string_value(*latest, "sent_at");
            if (sent_at && !TRY(row_updated_after(sql, *local, *sent_at)))
                echoed_delete = EchoMatch{client, "delete", sent_at, true};
        }
        if (!echoed_delete) return settled(sql, user_id, echo, kRowSkipped);
    }

    if (!local_deleted && (!echo || !echo->latest)) {
        if (table.key == "usage_event" && local && json_field_is_true(*local, "new"))
            return settled(sql, user_id, echo, kRowDeferred);
        if (open_mutations) {
            if (TRY(has_pending_local_upsert(sql, user_id, table.key, id))) return settled(sql, user_id, echo, kRowDeferred);
            if (auto sent_at = TRY(latest_sent_delete_sent_at(sql, user_id, table.key, id)); sent_at && local) {
                if (TRY(row_updated_after(sql, *local, *sent_at))) return settled(sql, user_id, echo, kRowDeferred);
            }
        }
    }

    const std::optional<EchoMatch>& in_force = echoed_delete ? echoed_delete : echo;
    if (batch && echo && echo->latest && !echoed_delete) {
        TRY(batch->write_echo(row, local.has_value(), *echo));
        return std::string(kRowApplied);
    }
    if (in_force) TRY(mark_echoed_row_sent(sql, user_id, table, id, *in_force));
    if (batch && !echo) {
        TRY(batch->write(row, local.has_value(), in_force && in_force->latest));
        return std::string(kRowApplied);
    }
    if (batch) TRY(batch->flush());
    TRY(sync_sql_set_local(sql, kSettingOwnEcho, in_force && in_force->latest));
    TRY(write_one_shape_row(sql, table, row, local.has_value()));
    if (echo) TRY(mark_mutation_echoed(sql, user_id, echo->client_mutation_id));
    return std::string(kRowApplied);
}

} // namespace merivane::db
