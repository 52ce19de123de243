#include "plugins/db/engine/workspace_setup.hpp"

#include <fmt/format.h>

#include "plugins/db/engine/engine_host.hpp"

namespace merivane::db {

Result<> prepare_workspace_database(PgConnection& conn) {
    return conn.exec_script("CREATE EXTENSION IF NOT EXISTS pg_trgm; CREATE EXTENSION IF NOT EXISTS vector;");
}

Result<> grant_reader_access(PgConnection& conn) {
    const std::string reader = quote_identifier(kReaderRole);
    return conn.exec_script(fmt::format("REVOKE CREATE ON SCHEMA public FROM PUBLIC;\n"
                                        "GRANT USAGE ON SCHEMA public TO {0};\n"
                                        "GRANT SELECT ON ALL TABLES IN SCHEMA public TO {0};",
                                        reader));
}

Result<> grant_writer_access(PgConnection& conn) {
    auto database = TRY(conn.query("SELECT current_database() AS name"));
    if (database.empty() || !database[0]["name"].is_string()) return fail("the current database has no name");
    return conn.exec_script(fmt::format("GRANT CONNECT ON DATABASE {0} TO {1};\n"
                                        "GRANT USAGE ON SCHEMA public, meta TO {1};\n"
                                        "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public, meta TO {1};\n"
                                        "GRANT USAGE, SELECT, UPDATE ON ALL SEQUENCES IN SCHEMA public, meta TO {1};",
                                        quote_identifier(database[0]["name"].get<std::string>()),
                                        quote_identifier(kWriterRole)));
}

} // namespace merivane::db
