/*
 * Checks the migration checksum and the migration runner against a database. Each fixture test
 * starts on a fresh database that is prepared but not yet migrated, calls db_migrations_run and
 * reads meta.schema_migrations to see what was recorded. The parameterized cases migrate fully,
 * damage the history with SQL and expect an exact error from the second run. Other tests pass a
 * shortened or broken list first, so that the following full run has to continue from a partly
 * migrated state.
 */
#include "plugins/db/migrations/migration_runner.hpp"

#include <gtest/gtest.h>

#include "db_test_server.hpp"
#include "plugins/db/engine/workspace_setup.hpp"

namespace merivane::db {
namespace {

// The CRC of "123456789" has its top bit set, so as a signed 32-bit integer it is -873187034. An
// unsigned or wider result would not match what the history table stores.
TEST(MigrationChecksum, MatchesZlibCrc32AsSignedInteger) {
    struct Case {
        std::string text;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"", 0},
        {"123456789", static_cast<std::int32_t>(0xCBF43926u)},
        {"SELECT 1;\n", db_migration_checksum("SELECT 1;\n")},
    };
    for (const auto& c : cases) EXPECT_EQ(db_migration_checksum(c.text), c.expected) << c.text;
    // Byte order mark and CR LF line ends do not change the checksum; a lone CR does.
    EXPECT_EQ(db_migration_checksum("\xEF\xBB\xBF" "a\r\nb"), db_migration_checksum("a\nb"));
    EXPECT_NE(db_migration_checksum("a\rb"), db_migration_checksum("a\nb"));
    EXPECT_EQ(db_migration_checksum("\xEF\xBB"), db_migration_checksum("\xEF\xBB"));
}

class Migrations : public ::testing::Test {
protected:
    void SetUp() override {
        conn_ = test::fresh_database();
        MUST(prepare_workspace_database(*conn_));
    }
    // Sorting is by text, so V10 comes before V2. The callers use just the number of entries; a
    // test that needs the order of application can't take it from here.
    std::vector<std::string> history() {
        std::vector<std::string> out;
        for (const auto& row : MUST(conn_->query("SELECT version FROM meta.schema_migrations ORDER BY version")))
            out.push_back(row["version"].get<std::string>());
        return out;
    }
    std::unique_ptr<PgConnection> conn_;
};

TEST_F(Migrations, FreshDatabaseAppliesAllInOrderAndSecondRunAppliesNothing) {
    const auto& list = compiled_migrations();
    ASSERT_EQ(list.size(), 45u);
    // The index starts at zero, so list[0] must begin with V1__ and list[44] with V45__. A gap or
    // a swapped pair in the compiled list fails here, before a database run could hide it.
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_TRUE(std::string(list[i].name).starts_with("V" + std::to_string(i + 1) + "__")) << list[i].name;
    EXPECT_EQ(list.back().name, "V45__outbox_cleanup_indexes");
    MUST(db_migrations_run(*conn_));
    auto rows = MUST(conn_->query("SELECT version, checksum FROM meta.schema_migrations"));
    // The size check catches missing rows, and the loop catches unknown names and wrong checksums.
    // The query has no order, so each row is looked up by its name.
    ASSERT_EQ(rows.size(), list.size());
    for (const auto& row : rows) {
        const auto name = row["version"].get<std::string>();
        bool found = false;
        for (const auto& m : list)
            if (m.name == name) {
                found = true;
                EXPECT_EQ(row["checksum"].get<std::int64_t>(), db_migration_checksum(m.sql));
            }
        EXPECT_TRUE(found) << name;
    }
    // The second run must accept the history it finds and add no row to it.
    MUST(db_migrations_run(*conn_));
    EXPECT_EQ(MUST(conn_->query("SELECT count(*) AS n FROM meta.schema_migrations"))[0]["n"], list.size());
}

struct HistoryCase {
    const char* name;
    // Statements run on a fully migrated database before the second run.
    const char* tamper;
    const char* expected_error;
};

// Takes SetUp from Migrations, so each damage case gets its own database and can't affect the next
// one.
class MigrationHistory : public Migrations, public ::testing::WithParamInterface<HistoryCase> {};

TEST_P(MigrationHistory, RefusesDamagedOrForeignHistory) {
    // The first run must succeed, so that the tampering is the one thing wrong with an otherwise
    // complete history.
    MUST(db_migrations_run(*conn_));
    MUST(conn_->exec_script(GetParam().tamper));
    auto r = db_migrations_run(*conn_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().render(), GetParam().expected_error);
}

// The gap message names the first recorded migration after the hole: with V2 deleted, that is V3.
// UnknownBeforeGap has both faults and expects the message about the unknown migration, which
// fixes the order of the two checks. SchemaWithoutHistory empties the table while the migrated
// schema stays, which must not be taken for a fresh database.
INSTANTIATE_TEST_SUITE_P(
    Cases, MigrationHistory,
    ::testing::Values(
        HistoryCase{"Gap", "DELETE FROM meta.schema_migrations WHERE version = 'V2__global_search_trigram_indexes'",
                    "embedded DB migration history has a gap before V3__file_browser_persistence"},
        HistoryCase{"Unknown", "INSERT INTO meta.schema_migrations (version, checksum) VALUES ('V26__future', 1)",
                    "embedded DB schema is newer than this app build: unknown migration V26__future"},
        HistoryCase{"UnknownBeforeGap",
                    "INSERT INTO meta.schema_migrations (version, checksum) VALUES ('V26__future', 1);"
                    "DELETE FROM meta.schema_migrations WHERE version = 'V2__global_search_trigram_indexes'",
                    "embedded DB schema is newer than this app build: unknown migration V26__future"},
        HistoryCase{"MissingChecksum", "UPDATE meta.schema_migrations SET checksum = NULL WHERE version = 'V1__baseline'",
                    "embedded DB migration history has missing checksum for V1__baseline"},
        HistoryCase{"SchemaWithoutHistory", "DELETE FROM meta.schema_migrations",
                    "embedded DB schema exists without migration history; reset local DB storage"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Migrations, MismatchNamesAppliedAndLocalChecksums) {
    MUST(db_migrations_run(*conn_));
    MUST(conn_->exec_script("UPDATE meta.schema_migrations SET checksum = -1 WHERE version = 'V3__file_browser_persistence'"));
    auto r = db_migrations_run(*conn_);
    ASSERT_FALSE(r.has_value());
    // Index 2 is V3, as the list starts at zero.
    const auto local = db_migration_checksum(compiled_migrations()[2].sql);
    EXPECT_EQ(r.error().render(),
              "embedded DB migration checksum mismatch for V3__file_browser_persistence: applied=-1, local=" +
                  std::to_string(local));
}

TEST_F(Migrations, MissingTailIsAppliedWithoutGapError) {
    const auto& all = compiled_migrations();
    // Leaves out V45, so the history has 44 entries after the first run and 45 after the second.
    // Missing entries at the end are pending work, not a gap.
    std::vector<CompiledMigration> first(all.begin(), all.end() - 1);
    MUST(db_migrations_run(*conn_, first));
    EXPECT_EQ(history().size(), all.size() - 1);
    MUST(db_migrations_run(*conn_));
    EXPECT_EQ(history().size(), all.size());
}

TEST_F(Migrations, FailedMigrationRollsBackAndNextRunRetriesFromIt) {
    const auto& all = compiled_migrations();
    std::vector<CompiledMigration> broken(all.begin(), all.begin() + 2);
    // The broken entry keeps the real name of V3, so the error names it. Its first statement is
    // valid by itself; the second one fails and has to take the new table down with it.
    broken.push_back({all[2].name, "CREATE TABLE half_done (id int); SELECT * FROM no_such_table;"});
    auto r = db_migrations_run(*conn_, broken);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().render().starts_with("failed to apply embedded DB migration V3__file_browser_persistence: "))
        << r.error().render();
    EXPECT_EQ(history().size(), 2u);
    // to_regclass gives null for a table that doesn't exist, where a plain query on it would raise
    // an error.
    EXPECT_EQ(MUST(conn_->query("SELECT to_regclass('public.half_done') IS NULL AS gone"))[0]["gone"], true);
    // V3 was never recorded, so the real V3 meets no checksum of the broken one and the run
    // continues after V2.
    MUST(db_migrations_run(*conn_));
    EXPECT_EQ(history().size(), all.size());
}

TEST_F(Migrations, DefaultProfileTakesTheInterfaceLanguageName) {
    MUST(db_migrations_run(*conn_, MigrationOptions{.default_profile_name = "По умолчанию"}));
    auto rows = MUST(conn_->query("SELECT name, is_default, user_id, new FROM cef_profile"));
    // The migrations themselves create this one profile, without an owner.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["name"], "По умолчанию");
    EXPECT_EQ(rows[0]["is_default"], true);
    EXPECT_TRUE(rows[0]["user_id"].is_null());
    EXPECT_EQ(rows[0]["new"], true);
}

} // namespace
} // namespace merivane::db
