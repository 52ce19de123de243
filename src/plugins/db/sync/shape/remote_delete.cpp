#include "plugins/db/sync/shape/remote_delete.hpp"

#include "plugins/db/state/db_log.hpp"
#include "plugins/db/sync/restore/restore.hpp"
#include "plugins/db/sync/shape/row_apply.hpp"

namespace merivane::db {
namespace {

Result<std::string> delete_row(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                               const std::string& id, const std::optional<EchoMatch>& match) {
    if (match) TRY(mark_echoed_row_sent(sql, user_id, table, id, *match));
    TRY(sync_sql_set_local(sql, kSettingOwnEcho, match && match->latest));
    TRY(sync_check_identifier(table.table));
    TRY(sync_sql_execute(sql, "DELETE FROM " + std::string(table.table) + " WHERE id = $1::uuid", {id}));
    if (match) TRY(mark_mutation_echoed(sql, user_id, match->client_mutation_id));
    return std::string(kDeleteDeleted);
}

Result<std::string> requeue(SyncSql& sql, const std::string& user_id, const SyncTableDef& table, const std::string& id,
                            const EchoMatch& match) {
    TRY(sync_sql_set_local(sql, kSettingBypass, true));
    TRY(requeue_row_as_new(sql, table, user_id, id, *match.sent_at));
    TRY(sync_sql_set_local(sql, kSettingBypass, false));
    TRY(mark_mutation_echoed(sql, user_id, match.client_mutation_id));
    return std::string(kRowSkipped);
}

Result<std::string> settled_as(SyncSql& sql, const std::string& user_id, const std::optional<EchoMatch>& match,
                               std::string_view outcome) {
    if (match) TRY(mark_mutation_echoed(sql, user_id, match->client_mutation_id));
    return std::string(outcome);
}

} // namespace

Result<std::string> apply_remote_delete(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                                        const std::string& row_id, const std::optional<EchoMatch>& match) {
    const bool latest = match && match->latest;
    // Owner checks come first: the local row is read unscoped here so that a row held by another
    // owner fails the response instead of passing for absent.
    TRY(sync_check_identifier(table.table));
    auto local = TRY(sync_sql_query(
        sql,
        std::string(table.owned_through_context
                        ? "SELECT id::text AS id, context_id::text AS context_id, deleted, synced, new, "
                          "updated_at::text AS updated_at FROM "
                        : "SELECT id::text AS id, deleted, synced, new, updated_at::text AS updated_at, "
                          "user_id::text AS user_id FROM ") +
            std::string(table.table) + " WHERE id = $1::uuid",
        {row_id}));
    if (local && !local->is_object()) return fail(kSyncRowNotObject);
    if (!local) return settled_as(sql, user_id, match, kRowSkipped);
    const bool deleted = json_field_is_true(*local, "deleted");
    const bool synced = json_field_is_true(*local, "synced");

    if (table.owned_through_context) {
        if (auto context_id = json_string_value(*local, "context_id")) {
            auto context = TRY(load_parent_context(sql, *context_id));
            if (context) {
                if (json_string_value(*context, "user_id") != user_id) return fail("child delete parent context user_id mismatch");
            } else if (!deleted) {
                if (!match) return std::string(kRowDeferred);
                if (!latest) return settled_as(sql, user_id, match, kRowDeferred);
            }
        }
    } else if (json_string_value(*local, "user_id") != user_id) {
        return fail(std::string(table.key) + " delete user_id mismatch");
    }

    if (!latest && TRY(has_pending_local_upsert(sql, user_id, table.key, row_id)))
        return settled_as(sql, user_id, match, kRowDeferred);

    if (!match && !deleted && synced) {
        if (auto sent_at = TRY(latest_sent_delete_sent_at(sql, user_id, table.key, row_id))) {
            if (TRY(row_updated_after(sql, *local, *sent_at))) return std::string(kRowDeferred);
        }
    }

    if (latest && match->op == "delete") {
        if (deleted) return delete_row(sql, user_id, table, row_id, match);
        if (!synced) {
            if (!match->sent_at) return settled_as(sql, user_id, match, kRowSkipped);
            return requeue(sql, user_id, table, row_id, *match);
        }
        if (match->sent_at && TRY(row_updated_after(sql, *local, *match->sent_at)))
            return requeue(sql, user_id, table, row_id, *match);
        return delete_row(sql, user_id, table, row_id, match);
    }
    if (deleted) return delete_row(sql, user_id, table, row_id, match);
    if (match) {
        if (!synced) return settled_as(sql, user_id, match, kRowSkipped);
        return delete_row(sql, user_id, table, row_id, match);
    }
    switch (TRY(restore_after_remote_delete(sql, user_id, table, row_id, !synced))) {
    case RestoreOutcome::NotRestored:
        db_logger(kWorkerLogTarget)
            ->debug("[db-sync] remote delete conflict resolution: table={}, resolution=no_conflict, nextAction=delete",
                    table.key);
        return delete_row(sql, user_id, table, row_id, std::nullopt);
    case RestoreOutcome::Deferred: return std::string(kRowDeferred);
    case RestoreOutcome::Prepared: return std::string(kDeleteRestorePrepared);
    }
    return std::string(kRowSkipped);
}

Result<ShapeDeleteCounts> apply_shape_deletes(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                                              ShapeMembership& membership, const std::vector<RecoveryDelete>& deletes) {
    ShapeDeleteCounts counts;
    for (const auto& d : deletes) {
        auto match = TRY(find_echo_mutation_by_client_id(sql, user_id, table.key, d.id, d.client_mutation_id, "delete"));
        if (!match) continue;
        if (match->latest) {
            auto result = TRY(apply_remote_delete(sql, user_id, table, d.id, match));
            if (result == kDeleteDeleted) ++counts.deleted;
            else ++counts.skipped;
            continue;
        }
        TRY(mark_mutation_echoed(sql, user_id, match->client_mutation_id));
        keep_pending_delete(membership, d.id);
        ++counts.skipped;
    }
    return counts;
}

} // namespace merivane::db
