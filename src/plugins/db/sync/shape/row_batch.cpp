#include "plugins/db/sync/shape/row_apply.hpp"

#include <algorithm>
#include <set>

#include "plugins/db/sync/outbox/outbox_batches.hpp"
#include "plugins/db/sync/shape/row_write.hpp"
#include "support/json/uuid.hpp"
#include "support/json/writer.hpp"

// A response's shape rows read together and written by set statements: the local rows, the
// parents, the waiting echoes, and the flush of the waiting writes.
namespace merivane::db {
namespace {

// Rows per set statement: bounds the parameter text of one statement, and with it the
// connection's buffers, which keep their largest size for the program's life.
constexpr std::size_t kRowsPerStatement = 1000;
// Statements of one insert sent together: bounds what the connection's input buffer holds of
// answers not read yet.
constexpr std::size_t kChunksPerPipeline = 4;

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

// The table whose set update gives back its own rows' change-log entries (its row trigger skips
// the statement's changes while this names it).
constexpr const char* kSetUpdateSetting = "merivane.pool_change_set_update";
constexpr const char* kSetInsertSetting = "merivane.pool_change_set_insert";
constexpr const char* kSetInsertMarksSetting = "merivane.sync_set_insert";

// The columns of a table with their types, as an array parameter of the column is cast.
constexpr const char* kColumnTypesSql =
    "SELECT a.attname::text AS name, format_type(a.atttypid, a.atttypmod) AS type FROM pg_attribute a "
    "WHERE a.attrelid = $1::regclass AND a.attnum > 0 AND NOT a.attisdropped";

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
        auto rows = sql_.db_query(steps[0].sql, pg_params_json(std::move(steps[0].params)));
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

} // namespace merivane::db
