#include "plugins/db/mutations/context_runtime.hpp"

#include <cmath>

#include <fmt/format.h>

#include "plugins/db/mutations/current_owner.hpp"
#include "plugins/db/mutations/statements.hpp"
#include "plugins/db/mutations/text_rules.hpp"

namespace merivane::db {
namespace {

constexpr std::size_t kSearchQueryMaxChars = 500;

Result<> runtime_require_context(DbSqlExecutor& tx, const std::string& context_id) {
    if (!TRY(db_exists(tx, context_id))) return fail(fmt::format("context {} is missing or unavailable", context_id));
    return {};
}

// The owner check of the view handlers, whose lookup failure reads as one plain message.
Result<> runtime_require_context_flat(DbSqlExecutor& tx, const std::string& context_id) {
    auto exists = db_exists(tx, context_id);
    if (!exists) return fail(Error::wrap("failed to check context owner scope", exists.error()));
    if (!*exists) return fail(fmt::format("context {} is missing or unavailable", context_id));
    return {};
}

Json stage_number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

} // namespace

Result<> unmute_context_notifications(DbSqlExecutor& tx, const std::string& context_id) {
    return db_execute_mutation_sql(tx,
                                   "UPDATE context_runtime AS runtime SET notifications_muted = false FROM context "
                                   "WHERE runtime.id = $1::uuid AND context.id = runtime.id "
                                   "AND runtime.notifications_muted = true "
                                   "AND context.last_visit_at < now() - INTERVAL '8 hours'",
                                   {context_id});
}

Result<> context_runtime_activate_solo(DbSqlExecutor& tx, const types::args::ContextRuntimeActivateSoloArgs& args) {
    TRY(require_non_empty(args.context_id, "contextId"));
    TRY(require_non_empty(args.app_id, "appId"));
    if (!TRY(db_context_canvas_app_exists(tx, args.context_id, args.app_id)))
        return fail(fmt::format("canvasApp {} is missing or unavailable in context {}", args.app_id, args.context_id));
    TRY(context_runtime_set_active_view(tx, args.context_id, std::nullopt, args.app_id, enum_text(args.side)));
    return touch_canvas_app_last_activated(tx, args.app_id);
}

Result<> context_runtime_activate_split(DbSqlExecutor& tx, const types::args::ContextRuntimeActivateSplitArgs& args) {
    TRY(require_non_empty(args.context_id, "contextId"));
    TRY(require_non_empty(args.split_id, "splitId"));
    TRY(require_non_empty(args.left_app_id, "leftAppId"));
    TRY(require_non_empty(args.right_app_id, "rightAppId"));
    const auto changed = [&] {
        return fail(fmt::format("canvasSplit {} is missing, unavailable, or its members changed", args.split_id));
    };
    if (args.left_app_id == args.right_app_id) return changed();
    // The page's idea of the two members must match the stored left and right apps exactly.
    if (!TRY(db_query_flag(tx,
                           "SELECT EXISTS (SELECT 1 FROM canvas_split INNER JOIN context ON context.id = canvas_split.context_id "
                           "WHERE canvas_split.id = $2::uuid AND canvas_split.context_id = $1::uuid "
                           "AND canvas_split.left_app_id = $3::uuid AND canvas_split.right_app_id = $4::uuid "
                           "AND canvas_split.deleted = false AND context.deleted = false "
                           "AND context.user_id IS NOT DISTINCT FROM " MERIVANE_CURRENT_OWNER ") AS exists",
                           {args.context_id, args.split_id, args.left_app_id, args.right_app_id})))
        return changed();
    TRY(context_runtime_set_active_view(tx, args.context_id, args.split_id, std::nullopt, std::nullopt));
    TRY(touch_canvas_app_last_activated(tx, args.left_app_id));
    return touch_canvas_app_last_activated(tx, args.right_app_id);
}

Result<> context_runtime_clear_active(DbSqlExecutor& tx, const types::args::ContextIdMutationArgs& args) {
    TRY(require_non_empty(args.context_id, "contextId"));
    TRY(runtime_require_context_flat(tx, args.context_id));
    return context_runtime_set_active_view(tx, args.context_id, std::nullopt, std::nullopt, std::nullopt);
}

Result<> context_runtime_set_notifications_muted(DbSqlExecutor& tx,
                                                 const types::args::ContextRuntimeSetNotificationsMutedArgs& args) {
    TRY(require_non_empty(args.context_id, "contextId"));
    TRY(runtime_require_context_flat(tx, args.context_id));
    return db_execute_mutation_sql(tx,
                                   "INSERT INTO context_runtime (id, active_split_id, active_solo_app_id, active_solo_side, "
                                   "notifications_muted) VALUES ($1::uuid, NULL, NULL, NULL, $2) ON CONFLICT (id) DO UPDATE "
                                   "SET notifications_muted = excluded.notifications_muted",
                                   {args.context_id, args.muted});
}

Result<> stage_upsert(DbSqlExecutor& tx, const types::args::StageUpsertArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    TRY(runtime_require_context(tx, args.id));
    return db_execute_mutation_sql(tx,
                                   "INSERT INTO stage (id, relative_x, relative_y, scale) VALUES ($1::uuid, $2, $3, $4) "
                                   "ON CONFLICT (id) DO UPDATE SET relative_x = excluded.relative_x, "
                                   "relative_y = excluded.relative_y, scale = excluded.scale",
                                   {args.id, stage_number_or_null(args.relative_x), stage_number_or_null(args.relative_y),
                                    stage_number_or_null(args.scale)});
}

Result<> search_history_record(DbSqlExecutor& tx, const types::args::SearchQueryHistoryRecordArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    TRY(require_non_empty(args.context_id, "contextId"));
    const std::string_view trimmed = trim_unicode_whitespace(args.query);
    if (trimmed.empty()) return fail("query must be a non-empty string");
    const std::string query = truncate_to_chars(trimmed, kSearchQueryMaxChars);
    TRY(runtime_require_context(tx, args.context_id));
    return db_execute_mutation_sql(
        tx, "INSERT INTO search_query_history (id, context_id, query) VALUES ($1::uuid, $2::uuid, $3::text)",
        {args.id, args.context_id, query});
}

} // namespace merivane::db
