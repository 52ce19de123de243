#pragma once

#include "plugins/db/engine/pg_connection.hpp"
#include "support/result.hpp"

namespace merivane::db {

// Creates the engine extensions the schema needs (pg_trgm, vector) when they are missing.
Result<> prepare_workspace_database(PgConnection& conn);

// Lets the read-only role read the workspace tables and nothing else: usage of schema public and
// SELECT on its tables. Run after every migration run, so new tables are covered.
Result<> grant_reader_access(PgConnection& conn);

// Lets the writer role connect and read and change the rows of the workspace tables (schemas
// public and meta) and their sequences; it owns nothing, so it can neither change the schema nor
// add triggers. Run after every migration run, as the owner role.
Result<> grant_writer_access(PgConnection& conn);

} // namespace merivane::db
