#pragma once

#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"
#include "types/args/mutation_canvas.hpp"

// Handlers of the canvas note mutations. Colour and text are stored normalised (note_text.hpp).
// Restore re-inserts a removed note under its old id, out of any group, and never takes over a note
// that lies in another owner's context.
namespace merivane::db {

Result<> canvas_note_create(DbSqlExecutor& tx, const types::args::CanvasNoteCreateArgs& args, bool restore);
Result<> canvas_note_update(DbSqlExecutor& tx, const types::args::CanvasNoteUpdateArgs& args);
Result<> canvas_note_update_rect(DbSqlExecutor& tx, const types::args::RectUpdateArgs& args);

} // namespace merivane::db
