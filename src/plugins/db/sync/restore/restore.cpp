/*
 * Decides what happens to a local row when the server reports its deletion: let it go, wait, or
 * flag it to be sent again. The dispatcher at the end picks a strategy by the table's restore
 * kind. Apart from the plain case, a strategy first looks for unsynced related rows and open
 * outbox mutations, and answers Deferred before anything is written. Otherwise it resets the row
 * flags with the triggers bypassed, checks that the target row was really hit, and then settles
 * the old outbox entries of the touched rows. Errors can come after updates, so the caller's
 * transaction must be rolled back on failure.
 */
#include "plugins/db/sync/restore/restore.hpp"

#include <set>

#include <fmt/format.h>

#include "plugins/db/records/lenient_readers.hpp"
#include "plugins/db/state/db_log.hpp"
#include "plugins/db/sync/echo/echo_match.hpp"

namespace merivane::db {
namespace {

// Row ids per settling UPDATE. With the two fixed parameters a full chunk binds 502 values, and
// 1200 ids take three statements (500, 500, 200).
constexpr std::size_t kSettleChunk = 500;
// Condition for an insert or update that may still be sent or echoed; rejected, terminally failed
// and echoed mutations fall outside it. The text relies on the outbox table having the alias
// "mutation" in the surrounding query.
constexpr const char* kOpenUpsertStatuses =
    "mutation.op IN ('insert', 'update')\n             AND mutation.status IN (\n               'pending_send',\n"
    "               'sending',\n               'failed_retryable',\n               'accepted_waiting_echo'\n             )";

// Runs `fn` with the row-flag triggers bypassed.
template <class F>
auto bypassed(SyncSql& sql, F&& fn) -> decltype(fn()) {
    // The updates run inside set the flag columns themselves, so the triggers must not rewrite
    // them. If `fn` fails, its error is returned without switching the setting back: PostgreSQL
    // refuses further statements after a failed one, and callers are expected to give up the
    // transaction anyway.
    TRY(sync_sql_set_local(sql, kSettingBypass, true));
    auto out = fn();
    if (!out) return out;
    TRY(sync_sql_set_local(sql, kSettingBypass, false));
    return out;
}

// Used when the requeue did not return exactly one row: the id is unknown, the row is already
// deleted locally, or it belongs to another user.
Error target_missing(const SyncTableDef& table, const std::string& id) {
    return Error(fmt::format("remote delete restore target is missing or not owned: {} {}", table.key, id));
}

void log_restore(const std::string& line) { db_logger(kWorkerLogTarget)->info("[db-sync] {}", line); }

// The simplest strategy: only the row's own unsynced state counts, and the answer is never
// Deferred because no related rows or open mutations are consulted.
Result<RestoreOutcome> restore_plain(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                                     const std::string& id, bool unsynced) {
    if (!unsynced) return RestoreOutcome::NotRestored;
    auto touched = TRY(bypassed(sql, [&] { return requeue_row_for_restore(sql, user_id, table, id); }));
    if (touched.size() != 1) return fail(target_missing(table, id));
    // Closes the row's earlier rejected or terminally failed mutations, which the fresh send
    // replaces.
    TRY(settle_outbox_for_restored_rows(sql, user_id, table.key, {id}));
    log_restore(fmt::format("remote delete preserved local row for restore: table={}, rowId={}", table.key, id));
    return RestoreOutcome::Prepared;
}

// Tables whose rows point at a group through group_id. Each key needs a catalogue entry, since its
// table name is read from there.
constexpr std::string_view kGroupMembers[] = {"canvas_app", "canvas_split", "canvas_note", "canvas_file"};

// Keeps a group when it is unsynced itself or when a live member has an unconfirmed link to it. A
// member counts if it is new or has 'group_id' among its modified columns; a note already known to
// the server with only other columns changed does not keep the group alive.
Result<RestoreOutcome> restore_group(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                                     const std::string& id, bool unsynced) {
    bool dirty_member = false;
    for (auto key : kGroupMembers) {
        const auto* member = sync_table_definition(key);
        auto rows = TRY(sync_sql_query_rows(sql,
                                            "SELECT id::text AS id\n                     FROM " + std::string(member->table) +
                                                "\n                     WHERE group_id = $1::uuid\n                       AND deleted = false\n"
                                                "                       AND (new OR 'group_id' = ANY(modified_columns))",
                                            {id}));
        dirty_member = dirty_member || !rows.empty();
    }
    // A dirty member whose insert or update is still open makes the whole restore wait, since
    // clearing its sent flag now would interfere with a send under way. This check stands before
    // the first write, so Deferred leaves the rows untouched.
    if (dirty_member) {
        for (auto key : kGroupMembers) {
            const auto* member = sync_table_definition(key);
            const std::string statement =
                "SELECT EXISTS (\n                   SELECT 1\n                   FROM sync_outbox_mutation mutation\n"
                "                   WHERE mutation.user_id = $1::uuid\n                     AND mutation.table_key = $2\n"
                "                     AND " + std::string(kOpenUpsertStatuses) +
                "\n                     AND EXISTS (\n                       SELECT 1\n                       FROM " +
                std::string(member->table) +
                " candidate\n                       WHERE candidate.id::text = mutation.pk_json ->> 'id'\n"
                "                         AND candidate.deleted = false\n                         AND candidate.group_id = $3::uuid\n"
                "                         AND (candidate.new OR 'group_id' = ANY(candidate.modified_columns))\n"
                "                     )\n                   LIMIT 1\n                 ) AS exists";
            if (TRY(sync_sql_query_flag(sql, statement, {user_id, std::string(key), id}))) return RestoreOutcome::Deferred;
        }
    }
    if (!unsynced && !dirty_member) return RestoreOutcome::NotRestored;

    std::vector<std::pair<std::string_view, std::vector<std::string>>> members;
    std::size_t member_rows = 0;
    // Group and members change under one bypass. The group becomes new with all its update columns
    // marked, while members only lose their sent flag: their `new` and modified_columns still
    // describe exactly what is pending and must be kept.
    auto touched = TRY(bypassed(sql, [&]() -> Result<std::vector<std::string>> {
        auto group = TRY(requeue_row_for_restore(sql, user_id, table, id));
        for (auto key : kGroupMembers) {
            const auto* member = sync_table_definition(key);
            auto rows = TRY(sync_sql_query_rows(
                sql,
                "UPDATE " + std::string(member->table) +
                    " target\n                     SET sent_to_server = false\n                     WHERE target.group_id = $1::uuid\n"
                    "                       AND target.deleted = false\n"
                    "                       AND (target.new OR 'group_id' = ANY(target.modified_columns))\n"
                    "                     RETURNING target.id::text AS id",
                {id}));
            auto ids = TRY(read_restored_sync_rows(std::move(rows)));
            member_rows += ids.size();
            // Tables without touched rows are left out, so no settling runs for them later.
            if (!ids.empty()) members.emplace_back(key, std::move(ids));
        }
        return group;
    }));
    // `touched` holds only the group's ids, so member updates cannot hide a missing group. The
    // members may already be changed at this point, which is why the error must undo the
    // transaction.
    if (touched.size() != 1) return fail(target_missing(table, id));
    TRY(settle_outbox_for_restored_rows(sql, user_id, "canvas_group", {id}));
    for (const auto& [key, ids] : members) TRY(settle_outbox_for_restored_rows(sql, user_id, key, ids));
    log_restore(fmt::format("remote group delete preserved local group and {} dirty members for restore: rowId={}",
                            member_rows, id));
    return RestoreOutcome::Prepared;
}

// An app is also held by the splits that show it on either side. If the app itself is synced, a
// live unsynced split decides: with an open split mutation the answer is Deferred, without one the
// app is restored so that the split keeps its target. An unsynced app skips these questions and is
// restored directly.
Result<RestoreOutcome> restore_app(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                                   const std::string& id, bool unsynced) {
    // IS NOT TRUE also catches a null `synced`, which a plain comparison with false would miss.
    const bool split_changed = TRY(sync_sql_query_flag(
        sql,
        "SELECT EXISTS (\n           SELECT 1\n           FROM canvas_split\n"
        "           WHERE (left_app_id = $1::uuid OR right_app_id = $1::uuid)\n             AND deleted = false\n"
        "             AND synced IS NOT TRUE\n         ) AS exists",
        {id}));
    if (!unsynced) {
        if (split_changed) {
            const bool pending = TRY(sync_sql_query_flag(
                sql,
                "SELECT EXISTS (\n           SELECT 1\n           FROM sync_outbox_mutation mutation\n"
                "           WHERE mutation.user_id = $1::uuid\n             AND mutation.table_key = 'canvas_split'\n"
                "             AND " + std::string(kOpenUpsertStatuses) +
                    "\n             AND EXISTS (\n               SELECT 1\n               FROM canvas_split candidate\n"
                    "               WHERE candidate.id::text = mutation.pk_json ->> 'id'\n"
                    "                 AND candidate.deleted = false\n                 AND (\n"
                    "                   candidate.left_app_id = $2::uuid\n                   OR candidate.right_app_id = $2::uuid\n"
                    "                 )\n             )\n           LIMIT 1\n         ) AS exists",
                {user_id, id}));
            if (pending) return RestoreOutcome::Deferred;
        } else {
            // With no live unsynced split left, a locally deleted one that is not yet synced still
            // postpones the decision; only when that is absent too is the app given up.
            const bool deleted_split = TRY(sync_sql_query_flag(
                sql,
                "SELECT EXISTS (\n           SELECT 1\n           FROM canvas_split\n"
                "           WHERE (left_app_id = $1::uuid OR right_app_id = $1::uuid)\n             AND deleted = true\n"
                "             AND synced IS NOT TRUE\n         ) AS exists",
                {id}));
            return deleted_split ? RestoreOutcome::Deferred : RestoreOutcome::NotRestored;
        }
    }
    std::vector<std::string> events;
    auto touched = TRY(bypassed(sql, [&]() -> Result<std::vector<std::string>> {
        auto app = TRY(requeue_row_for_restore(sql, user_id, table, id));
        if (!sync_table_definition("usage_event")) return fail("canvas app usage sync table is missing");
        // Usage events that refer to the app are queued again with it, as new rows with no
        // modified columns. They have no direct user check, so ownership is proved through a live
        // context of this user.
        auto rows = TRY(sync_sql_query_rows(
            sql,
            "UPDATE usage_event target\n             SET new = true, sent_to_server = false, modified_columns = ARRAY[]::text[]\n"
            "             WHERE entity_type = 'canvas_app' AND canvas_app_ref_id = $1::uuid AND deleted = false\n"
            "               AND EXISTS (\n                 SELECT 1 FROM context\n"
            "                 WHERE context.id = target.context_id AND context.user_id = $2::uuid\n"
            "                   AND context.deleted = false\n               )\n             RETURNING id::text AS id",
            {id, user_id}));
        events = TRY(read_restored_sync_rows(std::move(rows)));
        return app;
    }));
    if (touched.size() != 1) return fail(target_missing(table, id));
    TRY(settle_outbox_for_restored_rows(sql, user_id, "canvas_app", {id}));
    // For this table the settling also closes open inserts and updates, because the events were
    // just flagged for sending without looking for such mutations first. An empty list does
    // nothing.
    TRY(settle_outbox_for_restored_rows(sql, user_id, "usage_event", events));
    log_restore(fmt::format("remote delete preserved local row for restore: table=canvas_app, rowId={}", id));
    return RestoreOutcome::Prepared;
}

// Doubles single quotes so the text can stand inside a SQL literal: a'b becomes a''b. The
// surrounding quotes are left to the caller.
std::string quoted_key(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out;
}

// Restores a context as a snapshot together with its live children. Two catalogue flags steer it:
// `restored_with_context` selects the tables searched for unsynced rows and open mutations,
// `owned_through_context` the tables whose rows are queued again. A new child table needs both
// considered.
Result<RestoreOutcome> restore_context(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                                       const std::string& id, bool unsynced) {
    // A synced context is still kept if one child row is not synced. Locally deleted children
    // count as well, since the query does not filter on `deleted`.
    if (!unsynced) {
        std::string unions;
        for (const auto& entry : sync_table_catalogue()) {
            if (!entry.restored_with_context) continue;
            if (!unions.empty()) unions += " UNION ALL ";
            unions += "SELECT 1 FROM " + std::string(entry.table) + " WHERE context_id = $1::uuid AND synced IS NOT TRUE";
        }
        // Without a table to search the statement would be an empty EXISTS, which is not valid
        // SQL.
        if (unions.empty()) return RestoreOutcome::NotRestored;
        if (!TRY(sync_sql_query_flag(sql, "SELECT EXISTS (\n               " + unions + "\n               LIMIT 1\n             ) AS exists",
                                     {id})))
            return RestoreOutcome::NotRestored;
    }
    // Matches open mutations of the context itself or of a row that currently belongs to it. Table
    // keys become literals in the text and are therefore escaped, while the ids stay bound
    // parameters.
    std::string conditions = "(mutation.table_key = 'context'\n          AND mutation.pk_json ->> 'id' = $2)";
    for (const auto& entry : sync_table_catalogue()) {
        if (!entry.restored_with_context) continue;
        conditions += " OR (mutation.table_key = '" + quoted_key(entry.key) +
                      "'\n                      AND EXISTS (\n                        SELECT 1 FROM " + std::string(entry.table) +
                      " candidate\n                        WHERE candidate.id::text = mutation.pk_json ->> 'id'\n"
                      "                          AND candidate.context_id = $2::uuid\n                      ))";
    }
    const std::string pending_sql =
        "SELECT EXISTS (\n           SELECT 1\n           FROM sync_outbox_mutation mutation\n"
        "           WHERE mutation.user_id = $1::uuid\n             AND " + std::string(kOpenUpsertStatuses) +
        "\n             AND (\n               " + conditions + "\n             )\n           LIMIT 1\n         ) AS exists";
    // Asked even when the context itself is unsynced, unlike the split check for apps, and again
    // before anything is written.
    if (TRY(sync_sql_query_flag(sql, pending_sql, {user_id, id}))) return RestoreOutcome::Deferred;

    std::vector<std::pair<std::string_view, std::vector<std::string>>> children;
    auto touched = TRY(bypassed(sql, [&]() -> Result<std::vector<std::string>> {
        auto context = TRY(requeue_row_for_restore(sql, user_id, table, id));
        for (const auto& entry : sync_table_catalogue()) {
            if (!entry.owned_through_context) continue;
            // Tables with no touched rows stay in the list; settling them is a no-op and the log
            // shows them as "key=0".
            children.emplace_back(entry.key, TRY(requeue_context_children(sql, user_id, entry, id)));
        }
        return context;
    }));
    if (touched.size() != 1) return fail("remote delete restore context is missing or not owned: " + id);
    TRY(settle_outbox_for_restored_rows(sql, user_id, "context", {id}));
    std::string counts;
    for (const auto& [key, ids] : children) {
        TRY(settle_outbox_for_restored_rows(sql, user_id, key, ids));
        if (!counts.empty()) counts += ", ";
        counts += fmt::format("{}={}", key, ids.size());
    }
    log_restore(fmt::format("remote context delete preserved local snapshot for restore: contextId={}, {}", id, counts));
    return RestoreOutcome::Prepared;
}

} // namespace

// Builds an array literal: a and b give ARRAY['a', 'b']::TEXT[]. The cast matters for an empty
// list, because PostgreSQL cannot infer the type of a bare ARRAY[].
std::string sql_text_array(std::span<const std::string_view> names) {
    std::string out = "ARRAY[";
    bool first = true;
    for (auto name : names) {
        if (!first) out += ", ";
        first = false;
        out += "'" + quoted_key(name) + "'";
    }
    return out + "]::TEXT[]";
}

// Flags one live row as if it had never been sent: new, unsent, with every update column marked as
// modified. It returns the ids hit, so an empty result tells the caller that the row is missing,
// deleted or not the user's. Call it within the trigger bypass, as the strategies here do.
Result<std::vector<std::string>> requeue_row_for_restore(SyncSql& sql, const std::string& user_id,
                                                         const SyncTableDef& table, const std::string& row_id) {
    // A table name cannot be a bound parameter, so it is checked before it goes into the statement
    // text.
    TRY(sync_check_identifier(table.table));
    // Tables owned through a context are tied to the user by that context, the others by their own
    // user_id column.
    const std::string scope =
        table.owned_through_context
            ? "EXISTS (\n               SELECT 1 FROM context\n               WHERE context.id = target.context_id\n"
              "                 AND context.user_id = $2::uuid\n             )"
            : "target.user_id = $2::uuid";
    auto rows = TRY(sync_sql_query_rows(sql,
                                        "UPDATE " + std::string(table.table) +
                                            " target\n             SET new = true,\n                 sent_to_server = false,\n"
                                            "                 modified_columns = " + sql_text_array(table.update_columns) +
                                            "\n             WHERE target.id = $1::uuid\n               AND target.deleted = false\n"
                                            "               AND " + scope + "\n             RETURNING target.id::text AS id",
                                        {row_id, user_id}));
    return read_restored_sync_rows(std::move(rows));
}

// Flags every live child of the context in one table, including those already synced, because the
// whole snapshot is sent again. The context must be live and belong to the user, otherwise no row
// matches.
Result<std::vector<std::string>> requeue_context_children(SyncSql& sql, const std::string& user_id,
                                                          const SyncTableDef& table, const std::string& context_id) {
    TRY(sync_check_identifier(table.table));
    // A split is queued only if both of its apps are live and in the same context; one with a
    // missing side keeps its flags, as it would refer to an app that is not part of the snapshot.
    const std::string extra =
        table.key == "canvas_split"
            ? "AND EXISTS (\n           SELECT 1 FROM canvas_app left_app\n           WHERE left_app.id = target.left_app_id\n"
              "             AND left_app.context_id = target.context_id\n             AND left_app.deleted = false\n         )\n"
              "         AND EXISTS (\n           SELECT 1 FROM canvas_app right_app\n"
              "           WHERE right_app.id = target.right_app_id\n             AND right_app.context_id = target.context_id\n"
              "             AND right_app.deleted = false\n         )"
            : "";
    auto rows = TRY(sync_sql_query_rows(
        sql,
        "UPDATE " + std::string(table.table) +
            " target\n             SET new = true,\n                 sent_to_server = false,\n                 modified_columns = " +
            sql_text_array(table.update_columns) +
            "\n             WHERE target.context_id = $1::uuid\n               AND target.deleted = false\n"
            "               AND EXISTS (\n                 SELECT 1 FROM context\n                 WHERE context.id = target.context_id\n"
            "                   AND context.user_id = $2::uuid\n                   AND context.deleted = false\n               )\n"
            "               " + extra + "\n             RETURNING target.id::text AS id",
        {context_id, user_id}));
    return read_restored_sync_rows(std::move(rows));
}

// Marks old mutations of the given rows as echoed, so past refusals no longer stand against them,
// then updates the batches they came from. No ids means no statement at all.
Result<> settle_outbox_for_restored_rows(SyncSql& sql, const std::string& user_id, std::string_view table_key,
                                         const std::vector<std::string>& row_ids) {
    // Starts with OR because it is placed inside the parentheses of the status condition below;
    // outside them it would escape the user, table and row filters.
    const std::string extra = table_key == "usage_event"
                                  ? "OR (op IN ('insert', 'update') AND status IN (\n           'pending_send', 'sending', "
                                    "'failed_retryable', 'accepted_waiting_echo'\n         ))"
                                  : "";
    // Gathers batch ids over all chunks without duplicates, so a batch with many settled mutations
    // is handled once.
    std::set<std::string> batches;
    for (std::size_t start = 0; start < row_ids.size(); start += kSettleChunk) {
        const std::size_t end = std::min(row_ids.size(), start + kSettleChunk);
        std::vector<Json> params = {user_id, std::string(table_key)};
        std::string placeholders;
        for (std::size_t i = start; i < end; ++i) {
            // The hash is pushed first and the placeholder takes the new size, so numbering begins
            // at $3, after user and table key, in each chunk.
            params.push_back(sync_row_pk_hash(row_ids[i]));
            if (!placeholders.empty()) placeholders += ", ";
            placeholders += "$" + std::to_string(params.size());
        }
        auto rows = TRY(sync_sql_query_rows(
            sql,
            "UPDATE sync_outbox_mutation\n                 SET status = 'echoed',\n"
            "                     echoed_at = COALESCE(echoed_at, now()),\n                     updated_at = now(),\n"
            "                     last_error = NULL\n                 WHERE user_id = $1::uuid\n                   AND table_key = $2\n"
            "                   AND pk_hash IN (" + placeholders + ")\n                   AND (status IN ('rejected', 'failed_terminal') " +
                extra + ")\n                 RETURNING client_batch_id",
            params));
        for (const auto& row : rows)
            if (auto it = row.find("client_batch_id"); it != row.end() && it->is_string()) batches.insert(it->get<std::string>());
    }
    // Runs after the last chunk, when all affected mutations already have their final status.
    for (const auto& batch : batches) TRY(mark_batch_echoed(sql, user_id, batch));
    return {};
}

// Entry point, called with `unsynced` telling whether the row itself has unconfirmed local work.
// NotRestored means there is nothing to keep, Deferred that the question must be asked again
// later, and Prepared that the rows are flagged for sending.
Result<RestoreOutcome> restore_after_remote_delete(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                                                   const std::string& row_id, bool unsynced) {
    switch (table.restore_kind) {
    case SyncRestoreKind::Plain: return restore_plain(sql, user_id, table, row_id, unsynced);
    case SyncRestoreKind::CanvasGroup: return restore_group(sql, user_id, table, row_id, unsynced);
    case SyncRestoreKind::CanvasApp: return restore_app(sql, user_id, table, row_id, unsynced);
    case SyncRestoreKind::Context: return restore_context(sql, user_id, table, row_id, unsynced);
    }
    // Reached only for a kind outside the listed values; the row is then not kept.
    return RestoreOutcome::NotRestored;
}

} // namespace merivane::db
