#pragma once

#include <string_view>
#include <vector>

namespace merivane::db {

// One migration compiled into the program: its full name ("V1__baseline") and its SQL script.
struct CompiledMigration {
    std::string_view name;
    std::string_view sql;
};

// The compiled migrations in list order (V1, V2, ...). Generated at build time from migrations/*.sql.
const std::vector<CompiledMigration>& compiled_migrations();

} // namespace merivane::db
