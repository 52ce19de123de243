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

} // namespace merivane::db
