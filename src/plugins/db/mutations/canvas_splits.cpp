#include "plugins/db/mutations/canvas_splits.hpp"

#include <fmt/format.h>

#include "plugins/db/mutations/statements.hpp"
#include "plugins/db/mutations/text_rules.hpp"

namespace merivane::db {
namespace {

#define MERIVANE_SPLIT_INSERT                                                                                   \
    "INSERT INTO canvas_split (id, context_id, position_x, position_y, scale, left_app_id, right_app_id) "      \
    "VALUES ($1::uuid, $2::uuid, $3, $4, $5, $6::uuid, $7::uuid)"

constexpr std::string_view kSplitCreate = MERIVANE_SPLIT_INSERT;
// A conflicting row is revived only when it lies in a context of the current owner.
constexpr std::string_view kSplitRestore =
    MERIVANE_SPLIT_INSERT
    " ON CONFLICT (id) DO UPDATE SET context_id = excluded.context_id, position_x = excluded.position_x, "
    "position_y = excluded.position_y, scale = excluded.scale, left_app_id = excluded.left_app_id, "
    "right_app_id = excluded.right_app_id, group_id = NULL, deleted = false "
    "WHERE canvas_split.context_id IN (SELECT id FROM context WHERE user_id IS NOT DISTINCT FROM " MERIVANE_CURRENT_OWNER
    ") RETURNING id";

#undef MERIVANE_SPLIT_INSERT

std::optional<std::string> split_text_column(const Json& row, const char* column) {
    auto it = row.find(column);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace

Result<> check_split_apps(DbSqlExecutor& tx, const std::string& context_id, const std::string& left_app_id,
                          const std::string& right_app_id) {
    if (!TRY(db_exists(tx, context_id))) return fail(fmt::format("context {} is missing or unavailable", context_id));
    for (const auto* app : {&left_app_id, &right_app_id})
        if (!TRY(db_context_canvas_app_exists(tx, context_id, *app)))
            return fail(fmt::format("canvasApp {} is missing or belongs to another context", *app));
    return {};
}

Result<std::optional<CanvasSplitMembers>> canvas_split_members(DbSqlExecutor& tx, const std::string& split_id) {
    auto rows = tx.db_query("SELECT context_id::text AS context_id, left_app_id::text AS left_app_id, "
                            "right_app_id::text AS right_app_id FROM canvas_split WHERE id = $1::uuid AND deleted = false",
                            {split_id});
    if (!rows) return fail(Error::wrap("failed to query split members", std::move(rows).error()));
    if (rows->empty()) return std::optional<CanvasSplitMembers>();
    const Json& row = rows->front();
    auto context = split_text_column(row, "context_id");
    auto left = split_text_column(row, "left_app_id");
    auto right = split_text_column(row, "right_app_id");
    if (!context || !left || !right) return std::optional<CanvasSplitMembers>();
    return std::optional<CanvasSplitMembers>(CanvasSplitMembers{*context, *left, *right});
}

Result<std::optional<bool>> canvas_app_attachment(DbSqlExecutor& tx, const std::string& context_id,
                                                  const std::string& app_id) {
    auto rows = tx.db_query(
        "SELECT canvas_app.is_attached FROM canvas_app INNER JOIN context ON context.id = canvas_app.context_id "
        "WHERE canvas_app.id = $2::uuid AND canvas_app.context_id = $1::uuid AND canvas_app.deleted = false "
        "AND context.deleted = false AND context.user_id IS NOT DISTINCT FROM " MERIVANE_CURRENT_OWNER,
        {context_id, app_id});
    if (!rows) return fail(Error::wrap("failed to query canvas app for split close", std::move(rows).error()));
    if (rows->empty()) return std::optional<bool>();
    auto it = rows->front().find("is_attached");
    if (it == rows->front().end() || !it->is_boolean()) return std::optional<bool>();
    return std::optional<bool>(it->get<bool>());
}

Result<> canvas_split_create(DbSqlExecutor& tx, const types::args::CanvasSplitCreateArgs& args, bool restore) {
    TRY(require_non_empty(args.id, "id"));
    TRY(require_non_empty(args.context_id, "contextId"));
    TRY(require_non_empty(args.left_app_id, "leftAppId"));
    TRY(require_non_empty(args.right_app_id, "rightAppId"));
    TRY(check_split_apps(tx, args.context_id, args.left_app_id, args.right_app_id));
    const std::vector<Json> params = {args.id,         args.context_id,  args.position_x,  args.position_y,
                                      args.scale.value_or(1.0), args.left_app_id, args.right_app_id};
    if (!restore) return db_execute_mutation_sql(tx, kSplitCreate, params);
    if (!TRY(db_execute_mutation_returning(tx, kSplitRestore, params)))
        return fail(fmt::format("canvasSplit {} is missing or unavailable", args.id));
    return {};
}

Result<> canvas_split_update_rect(DbSqlExecutor& tx, const types::args::RectUpdateArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    if (!TRY(db_canvas_split_exists(tx, args.id))) return fail(fmt::format("canvasSplit {} is missing or unavailable", args.id));
    SqlUpdateSet set;
    if (args.position_x) sql_update_set_push(set, "position_x", *args.position_x);
    if (args.position_y) sql_update_set_push(set, "position_y", *args.position_y);
    if (args.scale) sql_update_set_push(set, "scale", *args.scale);
    return db_update_entity_columns(tx, "canvas_split", set, args.id);
}

} // namespace merivane::db
