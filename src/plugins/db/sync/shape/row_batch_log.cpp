#include "plugins/db/sync/shape/row_apply.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <span>

#include "plugins/db/sync/outbox/outbox_batches.hpp"
#include "plugins/db/sync/shape/row_write.hpp"
#include "support/json/writer.hpp"

// The change-log entries of a batch's set statements: the table's live pool, the statements that
// write or give back the entries as the row trigger would, and the runs kept for the collection.
namespace merivane::db {
namespace {

// The change-log trigger of a table with its arguments (NUL-ended, in the escape form) and the
// table's columns; only while the trigger function leaves a set insert's entries to its statement.
constexpr const char* kPoolTriggerSql =
    "SELECT encode(t.tgargs, 'escape') AS args, (SELECT coalesce(jsonb_agg(a.attname::text ORDER BY a.attnum), "
    "'[]'::jsonb) FROM pg_attribute a WHERE a.attrelid = t.tgrelid AND a.attnum > 0 AND NOT a.attisdropped) AS columns "
    "FROM pg_trigger t JOIN pg_proc p ON p.oid = t.tgfoid WHERE t.tgrelid = $1::regclass "
    "AND t.tgname = 'z_pool_change_log_insert_trigger' AND t.tgenabled <> 'D' AND p.proname = 'pool_change_log_handle' "
    "AND position('merivane.pool_change_set_insert' IN p.prosrc) > 0";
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

// The stored embeddings of resources of one type ($2), by their contexts ($1) and keys ($3).
constexpr const char* kStoredHashesSql =
    "SELECT stored.context_id::text AS context_id, stored.resource_key, stored.content_hash FROM agent_resource_embedding "
    "AS stored WHERE stored.context_id = ANY($1::uuid[]) AND stored.resource_type = $2::agent_resource_type "
    "AND stored.resource_key = ANY($3::text[])";
// jsonb_build_object takes at most 100 arguments.
constexpr std::size_t kColumnsPerObject = 40;

// The text columns the embedding check reads of a resource table's row (none: not a resource
// whose read the set insert makes).
constexpr std::array<std::string_view, 1> kNoteReadColumns{"content"};
constexpr std::array<std::string_view, 2> kAppReadColumns{"name", "url"};
std::span<const std::string_view> resource_columns(std::string_view table_key) {
    if (table_key == "canvas_note") return kNoteReadColumns;
    if (table_key == "canvas_app") return kAppReadColumns;
    return {};
}

} // namespace

// The change log's next id as kNextLogIdSql answers it.
Result<std::int64_t> log_position(const Rows& rows) {
    if (rows.empty() || !rows.front().is_object()) return fail("change log position must be a row");
    auto it = rows.front().find("position");
    if (it == rows.front().end() || !it->is_number_integer()) return fail("change log position must be a number");
    return it->get<std::int64_t>();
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

} // namespace merivane::db
