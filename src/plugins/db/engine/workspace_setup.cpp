/*
 * Installs the extensions of a workspace database and gives the reader and writer roles their
 * privileges. Each grant function first asks the server, in one query, whether everything is
 * already in place, and runs its script only if not. A check and its script must change together:
 * a privilege added only to the script would not reach a database whose older grants still hold.
 * The writer's grants name the schema meta and a function in it, so both must exist beforehand.
 */
#include "plugins/db/engine/workspace_setup.hpp"

#include <fmt/format.h>

#include "plugins/db/engine/engine_host.hpp"

namespace merivane::db {
namespace {

// Privileges are checked one by one: has_table_privilege with a list answers whether any is held.
// The kinds of relation are those that GRANT ... ON ALL TABLES covers.
constexpr const char* kReaderAccessInPlaceSql =
    "SELECT has_schema_privilege($1, 'public', 'USAGE')"
    " AND NOT has_schema_privilege('public', 'public', 'CREATE')"
    " AND NOT EXISTS (SELECT 1 FROM pg_class c WHERE c.relnamespace = 'public'::regnamespace"
    " AND c.relkind IN ('r', 'v', 'm', 'f', 'p') AND NOT has_table_privilege($1, c.oid, 'SELECT')) AS in_place";

// The CASE fixes the order of evaluation: has_sequence_privilege raises an error for a relation
// that is not a sequence, so relkind has to be tested first. Indexes and other kinds fall to ELSE
// and need nothing.
constexpr const char* kWriterAccessInPlaceSql =
    "SELECT has_database_privilege($1, current_database(), 'CONNECT')"
    " AND has_schema_privilege($1, 'public', 'USAGE') AND has_schema_privilege($1, 'meta', 'USAGE')"
    " AND NOT EXISTS (SELECT 1 FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
    " WHERE n.nspname IN ('public', 'meta') AND CASE"
    " WHEN c.relkind IN ('r', 'v', 'm', 'f', 'p') THEN NOT (has_table_privilege($1, c.oid, 'SELECT')"
    " AND has_table_privilege($1, c.oid, 'INSERT') AND has_table_privilege($1, c.oid, 'UPDATE')"
    " AND has_table_privilege($1, c.oid, 'DELETE'))"
    " WHEN c.relkind = 'S' THEN NOT (has_sequence_privilege($1, c.oid, 'USAGE')"
    " AND has_sequence_privilege($1, c.oid, 'SELECT') AND has_sequence_privilege($1, c.oid, 'UPDATE'))"
    " ELSE false END)"
    " AND has_function_privilege($1, 'meta.analyze_applied(regclass[])', 'EXECUTE') AS in_place";

// Whether `check` says all is in place. Granting again changes every table's row in the catalogue
// and commits, so a start whose grants hold skips it; a failed check grants.
bool access_in_place(PgConnection& conn, const char* check, const char* role) {
    // A failed query, an empty result and a NULL in_place all count as not in place. The grants
    // then run, and their own error is what the caller sees.
    auto rows = conn.query(check, {role});
    return rows && !rows->empty() && (*rows)[0]["in_place"] == true;
}

} // namespace

// Can be repeated, since extensions already present are left as they are.
Result<> prepare_workspace_database(PgConnection& conn) {
    return conn.exec_script("CREATE EXTENSION IF NOT EXISTS pg_trgm; CREATE EXTENSION IF NOT EXISTS vector;");
}

Result<> grant_reader_access(PgConnection& conn) {
    if (access_in_place(conn, kReaderAccessInPlaceSql, kReaderRole)) return {};
    const std::string reader = quote_identifier(kReaderRole);
    // The REVOKE acts on PUBLIC, so it reaches every role that holds CREATE only that way. ON ALL
    // TABLES covers the tables that exist now; one added later without SELECT for the reader fails
    // the check, and the next call grants it.
    return conn.exec_script(fmt::format("REVOKE CREATE ON SCHEMA public FROM PUBLIC;\n"
                                        "GRANT USAGE ON SCHEMA public TO {0};\n"
                                        "GRANT SELECT ON ALL TABLES IN SCHEMA public TO {0};",
                                        reader));
}

Result<> grant_writer_access(PgConnection& conn) {
    if (access_in_place(conn, kWriterAccessInPlaceSql, kWriterRole)) return {};
    // GRANT takes the database as an identifier, not an expression, so its name is read first and
    // quoted into the script.
    auto database = TRY(conn.query("SELECT current_database() AS name"));
    if (database.empty() || !database[0]["name"].is_string()) return fail("the current database has no name");
    return conn.exec_script(fmt::format("GRANT CONNECT ON DATABASE {0} TO {1};\n"
                                        "GRANT USAGE ON SCHEMA public, meta TO {1};\n"
                                        "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public, meta TO {1};\n"
                                        "GRANT USAGE, SELECT, UPDATE ON ALL SEQUENCES IN SCHEMA public, meta TO {1};\n"
                                        "GRANT EXECUTE ON FUNCTION meta.analyze_applied(regclass[]) TO {1};",
                                        quote_identifier(database[0]["name"].get<std::string>()),
                                        quote_identifier(kWriterRole)));
}

} // namespace merivane::db
