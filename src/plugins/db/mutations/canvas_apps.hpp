#pragma once

#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"
#include "types/args/mutation_canvas.hpp"

// Handlers of the canvas app mutations. Create checks everything before its one write; restore
// re-inserts a removed app under its old id, out of any group and keeping its last activation,
// and never takes over an app that lies in another owner's context.
namespace merivane::db {

Result<> canvas_app_create(DbSqlExecutor& tx, const types::args::CanvasAppCreateArgs& args, bool restore);
// Writes only the given columns. With visibleOnCanvas false the app first leaves its group (group
// fallout), before the field rules run; a later refusal rolls that back with the rest.
Result<> canvas_app_update(DbSqlExecutor& tx, const types::args::CanvasAppUpdateArgs& args);
Result<> canvas_app_update_rect(DbSqlExecutor& tx, const types::args::RectUpdateArgs& args);

} // namespace merivane::db
