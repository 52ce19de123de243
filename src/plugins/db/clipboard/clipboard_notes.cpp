/*
 * Reads canvas notes into clipboard entities, compares a live note with its cut copy, and writes a
 * pasted note by moving its row or creating a new one. The comparison goes through the loader, so
 * it sees the live row with the same normalised text and colour that a snapshot would carry.
 */
#include "plugins/db/clipboard/clipboard_notes.hpp"

#include "plugins/db/mutations/canvas_group_lookup.hpp"
#include "plugins/db/mutations/canvas_notes.hpp"
#include "plugins/db/mutations/note_text.hpp"

namespace merivane::db {

namespace {

constexpr const char* kClipboardNoteRowSql =
    "SELECT position_x, position_y, content, color, scale FROM canvas_note WHERE id=$1::uuid AND deleted=false";
// Content, colour and scale are not set here, so a moved note keeps what its row holds; these are
// the fields `clipboard_note_source_matches` compares beforehand.
constexpr const char* kClipboardNoteMoveSql =
    "UPDATE canvas_note SET context_id=$2::uuid, position_x=$3,"
    "position_y=$4, group_id=NULL WHERE id=$1::uuid AND deleted=false";

// A missing column, a JSON null and a value of another type all give nullopt, so callers need one
// check. An integer such as 3 counts as a number and comes back as 3.0.
std::optional<double> clipboard_number_column(const Json& row, const char* column) {
    auto it = row.find(column);
    if (it == row.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// An empty string is still a value, so a note with empty content loads; only a missing, null or
// non-text column gives nullopt.
std::optional<std::string> clipboard_text_column(const Json& row, const char* column) {
    auto it = row.find(column);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace

Result<std::optional<types::events::CanvasClipboardSource>> load_clipboard_note_source(
    DbSqlExecutor& tx, const types::args::CanvasGroupMemberRef& member) {
    using Source = std::optional<types::events::CanvasClipboardSource>;
    auto place = TRY(load_canvas_group_member(tx, member));
    if (!place) return Source();
    auto row = TRY(tx.db_query_optional_row(kClipboardNoteRowSql, {member.id}));
    // The lookup above has just found this member, so a missing row is an error here, not the
    // ordinary empty result.
    if (!row) return fail("clipboard source disappeared");
    const auto scale = clipboard_number_column(*row, "scale");
    if (!scale) return fail("missing note scale");
    const auto x = clipboard_number_column(*row, "position_x");
    const auto y = clipboard_number_column(*row, "position_y");
    if (!x || !y) return fail("missing note position");
    const auto content = clipboard_text_column(*row, "content");
    if (!content) return fail("missing note content");
    const auto color = clipboard_text_column(*row, "color");
    if (!color) return fail("missing note color");
    types::events::CanvasClipboardNote note{
        .id = member.id,
        .position = {*x, *y},
        .scale = *scale,
        .content = normalize_note_line_endings(*content),
        .color = normalize_note_color(types::args::CanvasNoteColorInput(*color)),
    };
    return Source(types::events::CanvasClipboardSource{place->context_id, types::events::CanvasClipboardEntity(std::move(note))});
}

Result<bool> clipboard_note_source_matches(DbSqlExecutor& tx, const types::args::CanvasGroupMemberRef& member,
                                           const types::events::CanvasClipboardNote& cut,
                                           const std::string& context_id) {
    auto source = TRY(load_clipboard_note_source(tx, member));
    if (!source) return false;
    // `std::get` throws on any other alternative; this holds because the loader builds nothing but
    // notes.
    const auto& note = std::get<types::events::CanvasClipboardNote>(source->entity);
    // Equality is exact, for the scale too: a note cut at 1.0 and since resized to 1.25 does not
    // match.
    return source->context_id == context_id && note.content == cut.content && note.color == cut.color &&
           note.scale == cut.scale;
}

Result<> paste_clipboard_note(DbSqlExecutor& tx, const types::events::CanvasClipboardNote& note,
                              const types::args::CanvasClipboardPlacement& placement, const std::string& context_id,
                              bool move) {
    // A move takes only the placement and the target context; the fields of `note` are used by the
    // copy below.
    if (move) {
        auto updated = tx.db_execute(kClipboardNoteMoveSql,
                                     {placement.id, context_id, placement.position.x, placement.position.y});
        if (!updated) return fail(Error::wrap("failed to execute embedded DB mutation SQL", std::move(updated).error()));
        return {};
    }
    types::args::CanvasNoteCreateArgs args;
    args.id = placement.id;
    args.context_id = context_id;
    args.position_x = placement.position.x;
    args.position_y = placement.position.y;
    args.scale = note.scale;
    args.color = wire::Patch<types::args::CanvasNoteColorInput>::set(types::args::CanvasNoteColorInput(note.color));
    args.content = note.content;
    return canvas_note_create(tx, args, false);
}

} // namespace merivane::db
