#pragma once

#include <string_view>

#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"
#include "types/args/mutation_canvas.hpp"

// Handlers of the file tile mutations. A tile stores its path as text; nothing here opens or joins
// a path. Field rules run before the existence check.
namespace merivane::db {

// "context", "os" or "absolute": the stored text of a file source.
std::string_view canvas_file_source_text(types::CanvasFileSource source);

Result<> canvas_file_create(DbSqlExecutor& tx, const types::args::CanvasFileCreateArgs& args);
Result<> canvas_file_update_position(DbSqlExecutor& tx, const types::args::CanvasFileUpdatePositionArgs& args);
Result<> canvas_file_update_reference(DbSqlExecutor& tx, const types::args::CanvasFileUpdateReferenceArgs& args);

} // namespace merivane::db
