/*
 * Answers the worker's reading requests: each function sends a statement through the open session
 * and returns its rows or a typed result. Only the probe opens the session itself; the others need
 * ensure_open to have succeeded before, because the session's executor and read-only connections
 * exist only from then on. When one of the fixed statements here fails, the error is wrapped in a
 * text that names the request, while a caller's own read-only statement passes through with its
 * error as it is.
 */
#include "plugins/db/worker/worker_requests.hpp"

#include "plugins/db/records/row_reader.hpp"

namespace merivane::db {
namespace {

constexpr const char* kVersionSql = "SELECT version() AS version";
constexpr const char* kTableCountSql =
    "SELECT count(*)::int8 AS count FROM information_schema.tables WHERE table_schema IN ('public', 'meta')";
// The LEFT JOIN keeps preferences that belong to no context. IS NOT DISTINCT FROM lets a null user
// match a null user, so with nobody authenticated the contexts without a user still count.
constexpr const char* kSortPreferencesSql =
    "SELECT preference.folder_key AS \"folderKey\", preference.sort_column AS column, "
    "preference.sort_direction AS direction FROM file_browser_sort_preference AS preference "
    "LEFT JOIN context ON context.id = preference.context_id WHERE preference.context_id IS NULL OR "
    "(context.deleted = false AND context.user_id IS NOT DISTINCT FROM "
    "(SELECT last_authenticated_user_id FROM app_state WHERE id = 1))";
constexpr const char* kCurrentUserSql = "SELECT last_authenticated_user_id::text AS user_id FROM app_state WHERE id = 1";
// With no authenticated user the plain = compares with null and matches nothing, so both counts
// are 0. Without GROUP BY the aggregate still yields one row then.
constexpr const char* kBlockedMutationsSql =
    "SELECT COUNT(*) FILTER (WHERE status = 'rejected')::bigint AS rejected, "
    "COUNT(*) FILTER (WHERE status = 'failed_terminal')::bigint AS failed_terminal "
    "FROM sync_outbox_mutation "
    "WHERE user_id = (SELECT last_authenticated_user_id FROM app_state WHERE id = 1) "
    "AND status IN ('rejected', 'failed_terminal')";

} // namespace

std::int64_t db_count_value(const Json& row, const char* column) {
    if (!row.is_object() || !row.contains(column)) return 0;
    const Json& v = row[column];
    // The unsigned case comes first because is_number_integer holds for unsigned values too. A 7
    // gives 7, while -3 is raised to 0 by the signed case and 2.5 falls through to 0.
    if (v.is_number_unsigned()) return static_cast<std::int64_t>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::max<std::int64_t>(v.get<std::int64_t>(), 0);
    return 0;
}

Result<DbEmbeddedProbe> db_worker_probe(DbWorkerSession& session) {
    DbEmbeddedProbe probe;
    probe.opened_in_ms = TRY(session.ensure_open());
    auto& sql = session.executor();
    auto version = sql.db_query(kVersionSql);
    if (!version) return fail(Error::wrap("failed to read embedded DB version", version.error()));
    if (!version->empty() && (*version)[0]["version"].is_string()) probe.version = (*version)[0]["version"];
    auto count = sql.db_query(kTableCountSql);
    if (!count) return fail(Error::wrap("failed to count embedded DB tables", count.error()));
    if (!count->empty()) probe.table_count = db_count_value((*count)[0], "count");
    return probe;
}

Result<Rows> db_worker_readonly(DbWorkerSession& session, const std::string& sql, const std::vector<Json>& params) {
    return session.readonly_query(sql, params);
}

Result<std::vector<FileBrowserSortPreference>> db_worker_file_browser_sort_preferences(DbWorkerSession& session) {
    auto rows = session.executor().db_query(kSortPreferencesSql);
    if (!rows) return fail(Error::wrap("failed to query file browser sort preferences", rows.error()));
    return read_rows<FileBrowserSortPreference>(std::move(*rows), "failed to decode file browser sort preference");
}

Result<std::optional<std::string>> db_worker_current_user(DbWorkerSession& session) {
    auto user = session.executor().db_query_optional_text(kCurrentUserSql);
    if (!user) return fail(Error::wrap("failed to query sync SQL", user.error()));
    return user;
}

Result<DbSyncBlockedMutationsStatus> db_worker_sync_blocked_mutations(DbWorkerSession& session) {
    auto rows = session.executor().db_query(kBlockedMutationsSql);
    if (!rows) return fail(Error::wrap("failed to query sync blocked mutation status", rows.error()));
    DbSyncBlockedMutationsStatus status;
    if (!rows->empty()) {
        status.rejected = db_count_value((*rows)[0], "rejected");
        status.failed_terminal = db_count_value((*rows)[0], "failed_terminal");
    }
    return status;
}

} // namespace merivane::db
