#pragma once

#include "plugins/db/engine/pg_connection.hpp"
#include "support/result.hpp"

namespace merivane::db {

// Creates the engine extensions the schema needs (pg_trgm, vector) when they are missing.
Result<> prepare_workspace_database(PgConnection& conn);

// Lets the read-only role read the workspace tables and nothing else: usage of schema public and
// SELECT on its tables. Run after every migration run, so new tables are covered.
Result<> grant_reader_access(PgConnection& conn);

} // namespace merivane::db
