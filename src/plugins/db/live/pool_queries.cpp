/*
 * Answers live database subscriptions by name with the rows as they stand now, each turned into
 * the form pages receive. One entry point serves a single fixed app-state query; the other looks
 * the name up in a constant table, whose scope decides the parameters and whether the SQL is
 * complete or must first be assembled around a context check. Failures come back as a Result
 * error, while a query that matches nothing gives an empty vector.
 */
#include "plugins/db/live/pool_queries.hpp"

#include <array>

#include "plugins/db/live/live_batch.hpp"
#include "plugins/db/records/lenient_readers.hpp"

namespace merivane::db {
namespace {

// A scalar subquery, so it yields NULL when the row is absent or holds no user. It is spliced into
// the statements below by joining adjacent string literals.
#define MERIVANE_CURRENT_USER "(SELECT last_authenticated_user_id FROM app_state WHERE id = 1)"
// IS NOT DISTINCT FROM treats two NULLs as equal, which a plain = would not, so the ownerless case
// still matches. Both halves must hold: with $1 NULL while a user is recorded, the second half is
// false and no row comes back, even though rows with a NULL user_id exist.
#define MERIVANE_OWNER_ROWS \
    "user_id IS NOT DISTINCT FROM $1::uuid AND $1::uuid IS NOT DISTINCT FROM " MERIVANE_CURRENT_USER

constexpr const char* kSnapshotSql = "SELECT active_context_id, last_authenticated_user_id FROM app_state WHERE id = 1";
constexpr const char* kQueryFailed = "failed to query embedded DB live snapshot";

// Sets how many parameters a query binds: none takes no parameter, owner takes an id or null,
// context takes a required id.
enum class Scope { none, owner, context };

// The views point at string literals, so entries stay valid for the whole run.
struct PoolQuery {
    std::string_view name;
    Scope scope;
    std::string_view sql; // whole statement (none, owner); the columns (context)
    // Read only when a context-scoped statement is built; the other scopes leave this and the next
    // two fields empty.
    std::string_view table = {};
    // Column compared with the context's id: "context_id" where rows belong to a context, "id"
    // where the row shares the context's own id.
    std::string_view key = {};
    // Appended straight after the key condition, so it must be empty or begin with AND.
    std::string_view extra = {};
};

constexpr std::string_view kLive = "AND deleted = false";

// clang-format off
constexpr std::array<PoolQuery, 21> kPools = {{
    {"pool.context", Scope::none,
     "SELECT id, title, description, color, last_visit_at, archived, user_id, cef_profile_id, created_at, updated_at "
     "FROM context WHERE deleted = false AND user_id IS NOT DISTINCT FROM " MERIVANE_CURRENT_USER " ORDER BY last_visit_at DESC"},
    {"pool.cefProfile", Scope::none,
     "SELECT id, name, is_default, user_id, created_at, updated_at FROM cef_profile WHERE deleted = false "
     "AND user_id IS NOT DISTINCT FROM " MERIVANE_CURRENT_USER " ORDER BY is_default DESC, created_at, id"},
    {"pool.aiAgent", Scope::none,
     "SELECT id, provider_id, name, model, system_prompt, temperature, max_tool_turns, created_at, updated_at FROM ai_agent"},
    {"pool.llmProvider", Scope::none, "SELECT id, name, endpoint, api_key_ref, created_at, updated_at FROM llm_provider"},
    {"pool.imageCache", Scope::none, "SELECT id, kind, ref, url FROM image_cache"},
    {"pool.messengerChat", Scope::none,
     "SELECT id, messenger, auth_id, chat_id, data, updated_at FROM messenger_chat WHERE deleted = false"},
    {"pool.statisticsConsent", Scope::owner,
     "SELECT id, user_id, granted, updated_at FROM statistics_consent WHERE " MERIVANE_OWNER_ROWS},
    {"pool.userTutorialState", Scope::owner,
     "SELECT id, user_id, state_key, completed_revision, enabled, updated_at FROM user_tutorial_state "
     "WHERE deleted = false AND " MERIVANE_OWNER_ROWS " ORDER BY state_key"},
    {"pool.canvasApp.byContext", Scope::context,
     "id, context_id, group_id, name, icon, visible_on_canvas, is_attached, position_x, position_y, scale, url, scroll_x, "
     "scroll_y, file_source, file_path, created_at, last_activated_at, updated_at, app_type", "canvas_app", "context_id", kLive},
    {"pool.canvasNote.byContext", Scope::context,
     "id, context_id, group_id, position_x, position_y, scale, color, content, created_at, updated_at", "canvas_note",
     "context_id", kLive},
    {"pool.canvasFile.byContext", Scope::context,
     "id, context_id, group_id, file_source, file_path, name, is_directory, position_x, position_y, scale, created_at, "
     "updated_at", "canvas_file", "context_id", kLive},
    {"pool.canvasGroup.byContext", Scope::context, "id, context_id, color, updated_at", "canvas_group", "context_id", kLive},
    {"pool.canvasSplit.byContext", Scope::context,
     "id, context_id, group_id, position_x, position_y, scale, left_app_id, right_app_id, updated_at", "canvas_split",
     "context_id", kLive},
    {"pool.messengerAddedChat.byContext", Scope::context,
     "id, context_id, chat_ref, messenger, auth_id, chat_id, title, url, updated_at", "messenger_added_chat", "context_id",
     kLive},
    {"pool.fileBrowserLink.byContext", Scope::context,
     "id, context_id, target_root_kind, target_path, display_name, created_at, updated_at", "file_browser_link",
     "context_id"},
    {"pool.fileBrowserTrashEntry.byContext", Scope::context,
     "id, context_id, trash_name, original_relative_path, state, created_at, updated_at", "file_browser_trash_entry",
     "context_id"},
    {"pool.aiChat.byContext", Scope::context, "id, context_id, agent_id, title, created_at, updated_at", "ai_chat",
     "context_id"},
    {"pool.aiChatMessage.byContext", Scope::context, "id, context_id, chat_id, role, content, created_at",
     "ai_chat_message", "context_id"},
    {"pool.stage.byContext", Scope::context, "id, relative_x, relative_y, scale", "stage", "id"},
    {"pool.contextRuntime.byContext", Scope::context,
     "id, active_split_id, active_solo_app_id, active_solo_side, notifications_muted, updated_at", "context_runtime", "id"},
    {"pool.fileBrowserNavigation.byContext", Scope::context,
     "id, os_root_kind, os_path, context_root_kind, context_path, context_link_id, updated_at", "file_browser_navigation",
     "id"},
}};
// clang-format on

#undef MERIVANE_OWNER_ROWS
#undef MERIVANE_CURRENT_USER

// Table, key and columns come from the table above only; the context id travels as $1.
std::string context_scoped_sql(const PoolQuery& pool) {
    // For "pool.stage.byContext" this gives SELECT id, relative_x, relative_y, scale FROM stage
    // WHERE id = $1::uuid, followed by the EXISTS check on stage.id. No ORDER BY is added, so
    // callers can't rely on row order.
    std::string sql = "SELECT ";
    sql.append(pool.sql).append(" FROM ").append(pool.table).append(" WHERE ").append(pool.key).append(" = $1::uuid ");
    sql.append(pool.extra).append(" AND EXISTS ( SELECT 1 FROM context WHERE context.id = ");
    // The table prefix is needed: inside the subquery a bare "id" would mean context.id, the test
    // would compare that column with itself, and one live context of the user would let through
    // rows of another.
    sql.append(pool.table).append(".").append(pool.key);
    // The user subquery is written out here because its macro is already undefined at this point.
    sql.append(" AND context.deleted = false AND context.user_id IS NOT DISTINCT FROM "
               "(SELECT last_authenticated_user_id FROM app_state WHERE id = 1) )");
    return sql;
}

} // namespace

Result<std::vector<DbLiveRow>> db_live_pool_snapshot_query(DbSqlExecutor& sql, std::string_view name) {
    if (name != "pool.appState") return fail("unknown DB pool snapshot subscription: " + std::string(name));
    auto rows = sql.db_query(kSnapshotSql);
    if (!rows) return fail(Error::wrap(kQueryFailed, rows.error()));
    std::vector<DbLiveRow> out;
    // Sized before the loop, since the rows are moved away there and their count can't be relied
    // on afterwards.
    out.reserve(rows->size());
    for (const auto& row : read_live_snapshot_rows(std::move(*rows))) out.push_back(db_live_row(row));
    return out;
}

Result<std::vector<DbLiveRow>> db_live_pool_changes_query(DbSqlExecutor& sql, std::string_view name,
                                                         const std::optional<std::string>& context_id) {
    // Points into the constant table, so it stays valid after the loop; null means no name
    // matched, and that is reported before any SQL runs.
    const PoolQuery* pool = nullptr;
    for (const auto& p : kPools) {
        if (p.name == name) pool = &p;
    }
    if (pool == nullptr) return fail("unknown DB pool changes subscription: " + std::string(name));

    // Each case either assigns this or returns, so a new scope needs its own case before the check
    // below means anything.
    Result<Rows> rows;
    switch (pool->scope) {
    case Scope::none: rows = sql.db_query(pool->sql); break;
    case Scope::owner:
        // Absent and empty differ here: an absent id is bound as null, while an empty string is
        // not a valid uuid and is refused before it reaches the cast.
        if (context_id && context_id->empty())
            return fail("contextId must not be empty for owner-scoped DB subscription");
        rows = sql.db_query(pool->sql, {context_id ? Json(*context_id) : Json(nullptr)});
        break;
    case Scope::context:
        // Unlike the owner scope, an absent id is an error too, because there is no context to
        // fall back on.
        if (!context_id || context_id->empty()) return fail("contextId is required for scoped DB subscription");
        rows = sql.db_query(context_scoped_sql(*pool), {*context_id});
        break;
    }
    if (!rows) return fail(Error::wrap(kQueryFailed, rows.error()));
    std::vector<DbLiveRow> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
        auto change = db_live_row(row);
        // Set after the row is converted, so it replaces a column of the same name should a query
        // return one.
        change.insert_or_assign("__op__", types::args::DbLiveValue{"INSERT"});
        out.push_back(std::move(change));
    }
    return out;
}

} // namespace merivane::db
