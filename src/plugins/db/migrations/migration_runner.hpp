#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plugins/db/engine/pg_connection.hpp"
#include "plugins/db/migrations/migration_list.hpp"
#include "support/result.hpp"

namespace merivane::db {

inline constexpr const char* kDefaultProfileNameSetting = "merivane.default_cef_profile_name";

struct MigrationOptions {
    // The interface language's name of the default browser profile, read by the profile migration.
    std::string default_profile_name = "Default";
};

// CRC-32 (zlib's) of the text after dropping a UTF-8 byte order mark and turning CR LF into LF,
// reinterpreted as a signed 32-bit integer.
std::int32_t db_migration_checksum(std::string_view sql);

// Checks the recorded history against the compiled list and applies what is missing, each
// migration in its own transaction. The first failure ends the run.
Result<> db_migrations_run(PgConnection& conn, const MigrationOptions& options = {});
Result<> db_migrations_run(PgConnection& conn, const std::vector<CompiledMigration>& migrations,
                           const MigrationOptions& options = {});

// Applies one migration and records it, or rolls both back.
Result<> db_migration_apply(PgConnection& conn, const CompiledMigration& migration, std::int32_t checksum,
                            const MigrationOptions& options = {});

} // namespace merivane::db
