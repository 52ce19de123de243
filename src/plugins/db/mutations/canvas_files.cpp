/*
 * Creates file tiles on the canvas and changes their position or file reference. The functions
 * check their arguments first and reach the database only when those pass, so a refused field
 * costs no query. Creation inserts one row through the live-context helper; the two updates
 * confirm that the tile exists, collect columns in a `SqlUpdateSet` and write them in one
 * statement. Path and name go through the same two checks on creation and on update, so both ways
 * in accept the same values.
 */
#include "plugins/db/mutations/canvas_files.hpp"

#include <cmath>

#include <fmt/format.h>

#include "plugins/db/mutations/statements.hpp"
#include "plugins/db/mutations/text_rules.hpp"

namespace merivane::db {
namespace {

constexpr std::size_t kFilePathMaxChars = 32767;
constexpr std::size_t kFileNameMaxChars = 255;

Result<> check_file_path(const std::string& path) {
    TRY(require_non_blank(path, "filePath"));
    return require_at_most_chars(path, "filePath", kFilePathMaxChars);
}

Result<> check_file_name(const std::string& name) {
    TRY(require_non_blank(name, "name"));
    return require_at_most_chars(name, "name", kFileNameMaxChars);
}

} // namespace

// This text goes into the `file_source` column, so changing a word here makes new rows differ from
// those already stored.
std::string_view canvas_file_source_text(types::CanvasFileSource source) {
    switch (source) {
    case types::CanvasFileSource::Context: return "context";
    case types::CanvasFileSource::Os: return "os";
    case types::CanvasFileSource::Absolute: return "absolute";
    }
    // Reached only by a value outside the listed enumerators, which is then stored as "context".
    return "context";
}

Result<> canvas_file_create(DbSqlExecutor& tx, const types::args::CanvasFileCreateArgs& args) {
    TRY(require_finite(args.scale, "scale"));
    // Zero and negatives stop here: 0.5 passes, 0 does not.
    if (!(args.scale > 0)) return fail("scale must be positive");
    TRY(require_non_empty(args.id, "id"));
    TRY(require_non_empty(args.context_id, "contextId"));
    const std::string_view source = canvas_file_source_text(args.file_source);
    TRY(check_file_path(args.file_path));
    TRY(check_file_name(args.name));
    TRY(require_finite(args.position_x, "positionX"));
    TRY(require_finite(args.position_y, "positionY"));
    // The values must stay in the order of the column list, since `$1` to `$9` bind by position.
    return db_execute_in_live_context(
        tx, args.context_id,
        "INSERT INTO canvas_file (id, context_id, file_source, file_path, name, is_directory, position_x, position_y, "
        "scale) VALUES ($1::uuid, $2::uuid, $3, $4, $5, $6, $7, $8, $9)",
        {args.id, args.context_id, source, args.file_path, args.name, args.is_directory, args.position_x,
         args.position_y, args.scale});
}

Result<> canvas_file_update_position(DbSqlExecutor& tx, const types::args::CanvasFileUpdatePositionArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    TRY(require_finite(args.position_x, "positionX"));
    TRY(require_finite(args.position_y, "positionY"));
    if (!TRY(db_canvas_file_exists(tx, args.id))) return fail(fmt::format("canvasFile {} is missing or unavailable", args.id));
    SqlUpdateSet set;
    sql_update_set_push(set, "position_x", args.position_x);
    sql_update_set_push(set, "position_y", args.position_y);
    return db_update_entity_columns(tx, "canvas_file", set, args.id);
}

Result<> canvas_file_update_reference(DbSqlExecutor& tx, const types::args::CanvasFileUpdateReferenceArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    // A path has meaning only with its source, so changing one alone is refused; giving neither is
    // fine, for example when only renaming.
    if (args.file_source.has_value() != args.file_path.has_value())
        return fail("canvasFile.updateReference requires fileSource and filePath together");
    SqlUpdateSet set;
    if (args.file_source && args.file_path) {
        TRY(check_file_path(*args.file_path));
        sql_update_set_push(set, "file_source", canvas_file_source_text(*args.file_source));
        sql_update_set_push(set, "file_path", *args.file_path);
    }
    if (args.name) {
        TRY(check_file_name(*args.name));
        sql_update_set_push(set, "name", *args.name);
    }
    // This tests whether a value was given, not the value itself, so an explicit false is written
    // too.
    if (args.is_directory) sql_update_set_push(set, "is_directory", *args.is_directory);
    // A call with just an id would leave no column to set, so it ends here before the existence
    // query.
    if (set.empty()) return fail("canvasFile.updateReference requires fileRef, name, or isDirectory");
    if (!TRY(db_canvas_file_exists(tx, args.id))) return fail(fmt::format("canvasFile {} is missing or unavailable", args.id));
    return db_update_entity_columns(tx, "canvas_file", set, args.id);
}

} // namespace merivane::db
