#include "plugins/db/migrations/migration_runner.hpp"

#include <array>
#include <limits>
#include <map>

#include <spdlog/spdlog.h>

namespace merivane::db {
namespace {

constexpr const char* kEnsureMetadataSql =
    "CREATE SCHEMA IF NOT EXISTS meta;\n"
    "CREATE TABLE IF NOT EXISTS meta.schema_migrations (\n"
    "    version TEXT PRIMARY KEY,\n"
    "    checksum INTEGER,\n"
    "    applied_at TIMESTAMPTZ NOT NULL DEFAULT now()\n"
    ");\n"
    "ALTER TABLE meta.schema_migrations ADD COLUMN IF NOT EXISTS checksum INTEGER;";
constexpr const char* kLoadHistorySql = "SELECT version, checksum FROM meta.schema_migrations ORDER BY applied_at, version";
constexpr const char* kRelationExistsSql = "SELECT to_regclass($1) IS NOT NULL AS exists";
constexpr const char* kWorkspaceMarkerRelation = "public.context";
constexpr const char* kRecordSql = "INSERT INTO meta.schema_migrations (version, checksum) VALUES ($1, $2)";

constexpr std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr auto kCrcTable = make_crc_table();

} // namespace

std::int32_t db_migration_checksum(std::string_view sql) {
    if (sql.size() > 2 && sql.substr(0, 3) == "\xEF\xBB\xBF") sql.remove_prefix(3);
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        if (sql[i] == '\r' && i + 1 < sql.size() && sql[i + 1] == '\n') continue; // CR LF counts as LF
        crc = kCrcTable[(crc ^ static_cast<unsigned char>(sql[i])) & 0xFFu] ^ (crc >> 8);
    }
    return static_cast<std::int32_t>(crc ^ 0xFFFFFFFFu);
}

Result<> db_migrations_run(PgConnection& conn, const MigrationOptions& options) {
    return db_migrations_run(conn, compiled_migrations(), options);
}

Result<> db_migrations_run(PgConnection& conn, const std::vector<CompiledMigration>& migrations,
                           const MigrationOptions& options) {
    if (auto r = conn.exec_script(kEnsureMetadataSql); !r)
        return fail(Error::wrap("failed to ensure embedded DB migration metadata", r.error()));

    auto rows = conn.query(kLoadHistorySql);
    if (!rows) return fail(Error::wrap("failed to load embedded DB migration history", rows.error()));
    std::map<std::string, std::int32_t> applied;
    for (const auto& row : *rows) {
        const Json& version = row["version"];
        if (!version.is_string()) return fail("embedded DB migration history has invalid version");
        const std::string name = version.get<std::string>();
        const Json& checksum = row["checksum"];
        if (!checksum.is_number_integer()) return fail("embedded DB migration history has missing checksum for " + name);
        const auto value = checksum.get<std::int64_t>();
        if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
            return fail("embedded DB migration checksum is out of range for " + name);
        applied[name] = static_cast<std::int32_t>(value);
    }

    if (applied.empty()) {
        auto exists = conn.query(kRelationExistsSql, {kWorkspaceMarkerRelation});
        if (!exists)
            return fail(Error::wrap(std::string("failed to inspect embedded DB relation ") + kWorkspaceMarkerRelation,
                                    exists.error()));
        if (!exists->empty() && (*exists)[0]["exists"] == true)
            return fail("embedded DB schema exists without migration history; reset local DB storage");
    }

    for (const auto& [version, stored] : applied) {
        const CompiledMigration* compiled = nullptr;
        for (const auto& m : migrations)
            if (m.name == version) compiled = &m;
        if (compiled == nullptr) return fail("embedded DB schema is newer than this app build: unknown migration " + version);
        const std::int32_t local = db_migration_checksum(compiled->sql);
        if (local != stored)
            return fail(fmt::format("embedded DB migration checksum mismatch for {}: applied={}, local={}", version,
                                    stored, local));
    }

    for (std::size_t i = 0; i + 1 < migrations.size(); ++i) {
        const bool this_applied = applied.contains(std::string(migrations[i].name));
        const bool next_applied = applied.contains(std::string(migrations[i + 1].name));
        if (!this_applied && next_applied)
            return fail("embedded DB migration history has a gap before " + std::string(migrations[i + 1].name));
    }

    for (const auto& m : migrations) {
        if (applied.contains(std::string(m.name))) continue;
        TRY(db_migration_apply(conn, m, db_migration_checksum(m.sql), options));
        spdlog::info("[db] applied embedded DB migration {}", m.name);
    }
    return {};
}

Result<> db_migration_apply(PgConnection& conn, const CompiledMigration& migration, std::int32_t checksum,
                            const MigrationOptions& options) {
    if (conn.is_broken()) return fail("connection is closed");
    TRY(conn.exec_script("BEGIN"));
    auto steps = [&]() -> Result<> {
        TRY(conn.query("SELECT set_config($1, $2, true)", {kDefaultProfileNameSetting, options.default_profile_name}));
        if (auto r = conn.exec_script(migration.sql); !r)
            return fail(Error::wrap("failed to apply embedded DB migration " + std::string(migration.name), r.error()));
        if (auto r = conn.query(kRecordSql, {std::string(migration.name), checksum}); !r)
            return fail(Error::wrap("failed to record embedded DB migration " + std::string(migration.name), r.error()));
        return {};
    }();
    if (!steps) {
        TRY(conn.exec_script("ROLLBACK"));
        return steps;
    }
    return conn.exec_script("COMMIT");
}

} // namespace merivane::db
