#include "plugins/db/sync/shape/row_apply.hpp"

#include <fmt/ranges.h>

#include "plugins/db/sync/shape/row_write.hpp"
#include "plugins/db/sync/statement_pieces.hpp"

// One shape row: its rules, its local row and its write, alone or handed to the response's batch.
namespace merivane::db {
namespace {

constexpr const char* kLatestMutationSql =
    "SELECT mutation.client_mutation_id,\n                mutation.op,\n                mutation.status,\n"
    "                batch.sent_at::text AS sent_at\n         FROM sync_outbox_mutation mutation\n"
    "         LEFT JOIN sync_outbox_batch batch\n           ON batch.client_batch_id = mutation.client_batch_id\n"
    "         WHERE mutation.user_id = $1::uuid\n           AND mutation.table_key = $2\n"
    "           AND mutation.pk_hash = $3\n         ORDER BY mutation.created_at DESC\n         LIMIT 1";
constexpr const char* kParentContextSql =
    "SELECT id::text AS id, user_id::text AS user_id, deleted\n         FROM context\n         WHERE id = $1::uuid";
constexpr const char* kUpdatedAfterSql = "SELECT $1::timestamptz > $2::timestamptz AS exists";

// Settles a given echo on a "skipped" outcome (always) or a "deferred" one (only an older echo).
Result<std::string> settled(SyncSql& sql, const std::string& user_id, const std::optional<EchoMatch>& echo,
                            std::string_view outcome) {
    if (echo && (outcome == kRowSkipped || !echo->latest)) TRY(mark_mutation_echoed(sql, user_id, echo->client_mutation_id));
    return std::string(outcome);
}

Result<std::optional<Json>> optional_object(Result<std::optional<Json>> row) {
    if (!row) return row;
    if (*row && !(*row)->is_object()) return fail(kSyncRowNotObject);
    return row;
}

} // namespace

// A row's non-empty text column in place (as json_string_value reads it, without the copy).
const std::string* given_text(const Json& row, std::string_view name) {
    const auto it = row.find(name);
    if (it == row.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return nullptr;
    return &it->get_ref<const std::string&>();
}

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
