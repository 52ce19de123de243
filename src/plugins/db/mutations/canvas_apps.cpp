#include "plugins/db/mutations/canvas_apps.hpp"

#include <fmt/format.h>

#include "plugins/db/mutations/canvas_files.hpp"
#include "plugins/db/mutations/canvas_group_plan.hpp"
#include "plugins/db/mutations/statements.hpp"
#include "plugins/db/mutations/text_rules.hpp"

namespace merivane::db {
namespace {

using types::args::CanvasAppCreateArgs;
using types::args::CanvasAppUpdateArgs;

constexpr std::size_t kAppNameMaxChars = 4096;

#define MERIVANE_APP_INSERT                                                                                       \
    "INSERT INTO canvas_app (id, context_id, name, icon, visible_on_canvas, is_attached, position_x, position_y, " \
    "scale, url, scroll_x, scroll_y, file_source, file_path, last_activated_at, app_type) "                       \
    "VALUES ($1::uuid, $2::uuid, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, "                           \
    "COALESCE($15::timestamptz, now()), $16::canvas_app_type)"

constexpr std::string_view kAppCreate = MERIVANE_APP_INSERT;
// A conflicting row is revived only when it lies in a context of the current owner; otherwise no
// row comes back and the restore is refused.
constexpr std::string_view kAppRestore =
    MERIVANE_APP_INSERT
    " ON CONFLICT (id) DO UPDATE SET context_id = excluded.context_id, name = excluded.name, icon = excluded.icon, "
    "visible_on_canvas = excluded.visible_on_canvas, is_attached = excluded.is_attached, "
    "position_x = excluded.position_x, position_y = excluded.position_y, scale = excluded.scale, url = excluded.url, "
    "scroll_x = excluded.scroll_x, scroll_y = excluded.scroll_y, file_source = excluded.file_source, "
    "file_path = excluded.file_path, app_type = excluded.app_type, group_id = NULL, deleted = false "
    "WHERE canvas_app.context_id IN (SELECT id FROM context WHERE user_id IS NOT DISTINCT FROM " MERIVANE_CURRENT_OWNER
    ") RETURNING id";

#undef MERIVANE_APP_INSERT

template <class T>
Json text_or_null(const wire::Patch<T>& patch, auto&& to_text) {
    return patch.is_set() ? Json(to_text(patch.value)) : Json(nullptr);
}

Result<> require_app(DbSqlExecutor& tx, const std::string& id) {
    TRY(require_non_empty(id, "id"));
    if (!TRY(db_canvas_app_exists(tx, id))) return fail(fmt::format("canvasApp {} is missing or unavailable", id));
    return {};
}

} // namespace

Result<> canvas_app_create(DbSqlExecutor& tx, const CanvasAppCreateArgs& args, bool restore) {
    const Json file_source =
        text_or_null(args.file_source, [](types::CanvasFileSource s) { return std::string(canvas_file_source_text(s)); });
    const bool is_file = args.app_type == types::CanvasAppType::File;
    if (!is_file) TRY(require_non_empty(args.url, "url"));
    TRY(require_non_empty(args.id, "id"));
    TRY(require_non_empty(args.context_id, "contextId"));
    TRY(require_non_empty(args.name, "name"));

    const std::vector<Json> params = {
        args.id,
        args.context_id,
        truncate_to_chars(args.name, kAppNameMaxChars),
        text_or_null(args.icon, [](const std::string& s) { return s; }),
        args.visible_on_canvas.value_or(true),
        args.is_attached.value_or(false),
        args.position_x,
        args.position_y,
        args.scale.value_or(1.0),
        args.url,
        args.scroll_x.value_or(0.0),
        args.scroll_y.value_or(0.0),
        file_source,
        text_or_null(args.file_path, [](const std::string& s) { return s; }),
        args.last_activated_at ? Json(*args.last_activated_at) : Json(nullptr),
        is_file ? "file" : "webview",
    };
    if (!restore) return db_execute_in_live_context(tx, args.context_id, kAppCreate, params);
    if (!TRY(db_exists(tx, args.context_id)))
        return fail(fmt::format("context {} is missing or unavailable", args.context_id));
    if (!TRY(db_execute_mutation_returning(tx, kAppRestore, params)))
        return fail(fmt::format("canvasApp {} is missing or unavailable", args.id));
    return {};
}

Result<> canvas_app_update(DbSqlExecutor& tx, const CanvasAppUpdateArgs& args) {
    TRY(require_app(tx, args.id));
    if (args.visible_on_canvas == false)
        TRY(canvas_group_plan_fallout(tx, {{types::CanvasGroupMemberKind::App, args.id}}, std::nullopt));

    SqlUpdateSet set;
    if (args.name) {
        TRY(require_non_empty(*args.name, "name"));
        sql_update_set_push(set, "name", truncate_to_chars(*args.name, kAppNameMaxChars));
    }
    if (args.visible_on_canvas) sql_update_set_push(set, "visible_on_canvas", *args.visible_on_canvas);
    if (args.is_attached) sql_update_set_push(set, "is_attached", *args.is_attached);
    if (args.position_x) sql_update_set_push(set, "position_x", *args.position_x);
    if (args.position_y) sql_update_set_push(set, "position_y", *args.position_y);
    if (args.scale) sql_update_set_push(set, "scale", *args.scale);
    if (args.url) {
        TRY(require_non_empty(*args.url, "url"));
        sql_update_set_push(set, "url", *args.url);
    }
    if (args.scroll_x) sql_update_set_push(set, "scroll_x", *args.scroll_x);
    if (args.scroll_y) sql_update_set_push(set, "scroll_y", *args.scroll_y);
    if (!args.file_source.is_unchanged())
        sql_update_set_push(set, "file_source", text_or_null(args.file_source, [](types::CanvasFileSource s) {
                                return std::string(canvas_file_source_text(s));
                            }));
    if (!args.file_path.is_unchanged())
        sql_update_set_push(set, "file_path", text_or_null(args.file_path, [](const std::string& s) { return s; }));
    if (!args.icon.is_unchanged())
        sql_update_set_push(set, "icon", text_or_null(args.icon, [](const std::string& s) { return s; }));
    return db_update_entity_columns(tx, "canvas_app", set, args.id);
}

Result<> canvas_app_update_rect(DbSqlExecutor& tx, const types::args::RectUpdateArgs& args) {
    TRY(require_app(tx, args.id));
    SqlUpdateSet set;
    if (args.position_x) sql_update_set_push(set, "position_x", *args.position_x);
    if (args.position_y) sql_update_set_push(set, "position_y", *args.position_y);
    if (args.scale) sql_update_set_push(set, "scale", *args.scale);
    return db_update_entity_columns(tx, "canvas_app", set, args.id);
}

} // namespace merivane::db
