#include "plugins/db/mutations/canvas_notes.hpp"

#include <fmt/format.h>

#include "plugins/db/engine/pg_connection.hpp"
#include "plugins/db/mutations/note_text.hpp"
#include "plugins/db/mutations/statements.hpp"
#include "plugins/db/mutations/text_rules.hpp"

namespace merivane::db {
namespace {

using types::args::CanvasNoteColorInput;

#define MERIVANE_NOTE_INSERT                                                                         \
    "INSERT INTO canvas_note (id, context_id, position_x, position_y, scale, color, content) "     \
    "VALUES ($1::uuid, $2::uuid, $3, $4, $5, $6, $7)"

constexpr PgLiteral kNoteCreate = MERIVANE_NOTE_INSERT;
// The same insert written only into a live context of the current owner, checked first.
constexpr PgLiteral kNoteCreateInLiveContext =
    "INSERT INTO canvas_note (id, context_id, position_x, position_y, scale, color, content) "
    "SELECT $1::uuid, $2::uuid, $3::double precision, $4::double precision, $5::double precision, $6::text, $7::text "
    "WHERE " MERIVANE_LIVE_CONTEXT_OR_STEPS("$2");
// A conflicting row is revived only when it lies in a context of the current owner.
constexpr std::string_view kNoteRestore =
    MERIVANE_NOTE_INSERT
    " ON CONFLICT (id) DO UPDATE SET context_id = excluded.context_id, position_x = excluded.position_x, "
    "position_y = excluded.position_y, scale = excluded.scale, color = excluded.color, content = excluded.content, "
    "group_id = NULL, deleted = false "
    "WHERE canvas_note.context_id IN (SELECT id FROM context WHERE user_id IS NOT DISTINCT FROM " MERIVANE_CURRENT_OWNER
    ") RETURNING id";

#undef MERIVANE_NOTE_INSERT

std::optional<CanvasNoteColorInput> color_input(const wire::Patch<CanvasNoteColorInput>& patch) {
    if (patch.is_set()) return patch.value;
    return std::nullopt;
}

Result<> require_note(DbSqlExecutor& tx, const std::string& id) {
    TRY(require_non_empty(id, "id"));
    if (!TRY(db_canvas_note_exists(tx, id))) return fail(fmt::format("canvasNote {} is missing or unavailable", id));
    return {};
}

} // namespace

Result<> canvas_note_create(DbSqlExecutor& tx, const types::args::CanvasNoteCreateArgs& args, bool restore) {
    TRY(require_non_empty(args.id, "id"));
    TRY(require_non_empty(args.context_id, "contextId"));
    // The row's values, handed to `make` in the statements' order.
    const auto values = [&args](auto make) {
        return make(args.id, args.context_id, args.position_x, args.position_y, args.scale.value_or(1.0),
                    normalize_note_color(color_input(args.color)), normalize_note_line_endings(args.content));
    };
    if (!restore)
        return db_execute_last_in_live_context(tx, args.context_id, kNoteCreate, kNoteCreateInLiveContext, [&] {
            return values([](auto&&... v) { return PgParams{std::forward<decltype(v)>(v)...}; });
        });
    if (!TRY(db_exists(tx, args.context_id)))
        return fail(fmt::format("context {} is missing or unavailable", args.context_id));
    const auto params = values([](auto&&... v) { return pg_params(std::forward<decltype(v)>(v)...); });
    if (!TRY(db_execute_mutation_returning(tx, kNoteRestore, params)))
        return fail(fmt::format("canvasNote {} is missing or unavailable", args.id));
    return {};
}

Result<> canvas_note_update(DbSqlExecutor& tx, const types::args::CanvasNoteUpdateArgs& args) {
    TRY(require_note(tx, args.id));
    SqlUpdateSet set;
    // An explicit null resets the colour to the default; absence leaves it.
    if (!args.color.is_unchanged()) sql_update_set_push(set, "color", normalize_note_color(color_input(args.color)));
    if (args.content) sql_update_set_push(set, "content", normalize_note_line_endings(args.content));
    return db_update_entity_columns(tx, "canvas_note", set, args.id);
}

Result<> canvas_note_update_rect(DbSqlExecutor& tx, const types::args::RectUpdateArgs& args) {
    TRY(require_note(tx, args.id));
    SqlUpdateSet set;
    if (args.position_x) sql_update_set_push(set, "position_x", *args.position_x);
    if (args.position_y) sql_update_set_push(set, "position_y", *args.position_y);
    if (args.scale) sql_update_set_push(set, "scale", *args.scale);
    return db_update_entity_columns(tx, "canvas_note", set, args.id);
}

} // namespace merivane::db
