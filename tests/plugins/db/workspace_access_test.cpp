// What a start sets up and checks again on every later start: the roles, who reaches the
// maintenance databases, and what the reader and writer roles may do in the workspace. A later
// start that finds it all in place writes nothing; one that finds a part missing puts it back.
#include <gtest/gtest.h>

#include <string>

#include "db_test_server.hpp"
#include "plugins/db/engine/engine_host.hpp"
#include "plugins/db/engine/workspace_setup.hpp"

namespace merivane::db {
namespace {

struct AccessBreak {
    const char* name;
    const char* breaking_sql;
    const char* role;
    // A boolean column "held", for `role` as $1, true once the access is as the start sets it.
    const char* check_sql;
};

void PrintTo(const AccessBreak& c, std::ostream* os) { *os << c.name; }

class WorkspaceAccessRestored : public ::testing::TestWithParam<AccessBreak> {};

// The grants of a start bring back a privilege that went missing, and cover relations made
// since the last start.
TEST_P(WorkspaceAccessRestored, AfterTheGrantsOfAStart) {
    const AccessBreak& c = GetParam();
    auto db = test::fresh_migrated_database();
    MUST(db->exec_script("CREATE SEQUENCE public.access_probe_seq; CREATE SEQUENCE meta.access_probe_meta_seq"));
    MUST(grant_reader_access(*db));
    MUST(grant_writer_access(*db));
    MUST(db->exec_script(c.breaking_sql));
    ASSERT_EQ(MUST(db->query(c.check_sql, {c.role}))[0]["held"], false) << "the case breaks nothing";
    MUST(grant_reader_access(*db));
    MUST(grant_writer_access(*db));
    EXPECT_EQ(MUST(db->query(c.check_sql, {c.role}))[0]["held"], true);
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, WorkspaceAccessRestored,
    ::testing::Values(
        AccessBreak{"reader_select_revoked", "REVOKE SELECT ON public.context FROM merivane_reader", kReaderRole,
                    "SELECT has_table_privilege($1, 'public.context', 'SELECT') AS held"},
        AccessBreak{"reader_schema_usage_revoked", "REVOKE USAGE ON SCHEMA public FROM PUBLIC, merivane_reader", kReaderRole,
                    "SELECT has_schema_privilege($1, 'public', 'USAGE') AS held"},
        AccessBreak{"everyone_may_create_in_public", "GRANT CREATE ON SCHEMA public TO PUBLIC", "public",
                    "SELECT NOT has_schema_privilege($1, 'public', 'CREATE') AS held"},
        AccessBreak{"new_table_unread", "CREATE TABLE public.access_probe_new (id int)", kReaderRole,
                    "SELECT has_table_privilege($1, 'public.access_probe_new', 'SELECT') AS held"},
        AccessBreak{"new_table_unwritten", "CREATE TABLE public.access_probe_new (id int)", kWriterRole,
                    "SELECT has_table_privilege($1, 'public.access_probe_new', 'INSERT') AS held"},
        AccessBreak{"new_view_in_meta", "CREATE VIEW meta.access_probe_view AS SELECT 1 AS one", kWriterRole,
                    "SELECT has_table_privilege($1, 'meta.access_probe_view', 'SELECT') AS held"},
        // One privilege of several: a check that asks for any of them would miss it.
        AccessBreak{"writer_delete_revoked", "REVOKE DELETE ON public.context FROM merivane_writer", kWriterRole,
                    "SELECT has_table_privilege($1, 'public.context', 'DELETE') AS held"},
        AccessBreak{"writer_sequence_update_revoked", "REVOKE UPDATE ON SEQUENCE public.access_probe_seq FROM merivane_writer",
                    kWriterRole, "SELECT has_sequence_privilege($1, 'public.access_probe_seq', 'UPDATE') AS held"},
        AccessBreak{"writer_meta_sequence_usage_revoked",
                    "REVOKE USAGE ON SEQUENCE meta.access_probe_meta_seq FROM merivane_writer", kWriterRole,
                    "SELECT has_sequence_privilege($1, 'meta.access_probe_meta_seq', 'USAGE') AS held"},
        AccessBreak{"writer_meta_usage_revoked", "REVOKE USAGE ON SCHEMA meta FROM merivane_writer", kWriterRole,
                    "SELECT has_schema_privilege($1, 'meta', 'USAGE') AS held"},
        // The large apply's statistics run as the owner, for the writer alone.
        AccessBreak{"writer_analyze_revoked", "REVOKE EXECUTE ON FUNCTION meta.analyze_applied(regclass[]) FROM merivane_writer",
                    kWriterRole, "SELECT has_function_privilege($1, 'meta.analyze_applied(regclass[])', 'EXECUTE') AS held"}),
    [](const ::testing::TestParamInfo<AccessBreak>& info) { return std::string(info.param.name); });

// Only the writer may have the owner analyse; what it names must be a workspace table.
TEST(WorkspaceAccess, TheOwnersAnalyseIsTheWritersAloneAndOnlyForWorkspaceTables) {
    auto db = test::fresh_migrated_database();
    MUST(grant_reader_access(*db));
    MUST(grant_writer_access(*db));
    EXPECT_EQ(MUST(db->query("SELECT has_function_privilege($1, 'meta.analyze_applied(regclass[])', 'EXECUTE') AS held",
                             {kReaderRole}))[0]["held"],
              false);
    EXPECT_TRUE(db->query("SELECT meta.analyze_applied(ARRAY['public.context', 'meta.pool_change_log']::regclass[])"));
    auto refused = db->query("SELECT meta.analyze_applied(ARRAY['pg_catalog.pg_class']::regclass[])");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().render().find("not a workspace table: pg_class"), std::string::npos) << refused.error().render();
}

// Granting what is already held would rewrite each table's catalogue row and commit; a start
// whose grants hold leaves the catalogue as it was.
TEST(WorkspaceAccess, GrantsThatHoldAreNotWrittenAgain) {
    auto db = test::fresh_migrated_database();
    MUST(grant_reader_access(*db));
    MUST(grant_writer_access(*db));
    constexpr const char* kRowVersion = "SELECT xmin::text AS version FROM pg_class WHERE oid = 'public.context'::regclass";
    const auto before = MUST(db->query(kRowVersion));
    MUST(grant_reader_access(*db));
    MUST(grant_writer_access(*db));
    EXPECT_EQ(MUST(db->query(kRowVersion)), before);
}

struct BootstrapBreak {
    const char* name;
    const char* database; // where the owner runs `breaking_sql`
    const char* breaking_sql;
};

void PrintTo(const BootstrapBreak& c, std::ostream* os) { *os << c.name; }

class LaterStartRestores : public ::testing::TestWithParam<BootstrapBreak> {};

// A later start puts back the roles and the closed maintenance databases; the workspace
// connection it hands out works, and the roles reach only the workspace.
TEST_P(LaterStartRestores, RolesAndMaintenanceDatabases) {
    test::TempDir dir;
    test::seed_initialized_cluster(dir.path() / "db");
    {
        auto host = MUST(EngineHost::start(dir.path() / "db"));
        MUST(MUST(host->connect(GetParam().database))->exec_script(GetParam().breaking_sql));
    }
    auto host = MUST(EngineHost::start(dir.path() / "db"));
    auto owner = MUST(host->take_workspace_connection());
    EXPECT_EQ(MUST(owner->query("SELECT current_database() AS name"))[0]["name"], kWorkspaceDatabase);
    EXPECT_EQ(MUST(owner->query("SELECT count(*)::int AS roles FROM pg_roles WHERE rolname IN ($1, $2)",
                                {kReaderRole, kWriterRole}))[0]["roles"],
              2);
    for (const char* role : {kReaderRole, kWriterRole}) {
        for (const char* maintenance : {"postgres", "template1"})
            EXPECT_FALSE(host->connect(maintenance, role).has_value()) << role << " reached " << maintenance;
    }
    EXPECT_TRUE(host->connect(kWorkspaceDatabase, kWriterRole).has_value());
    // Taken once: a second call connects anew.
    auto again = MUST(host->take_workspace_connection());
    EXPECT_NE(again->backend_pid(), owner->backend_pid());
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, LaterStartRestores,
    ::testing::Values(
        BootstrapBreak{"nothing_broken", "postgres", "SELECT 1"},
        BootstrapBreak{"postgres_open_to_all", "postgres", "GRANT CONNECT ON DATABASE postgres TO PUBLIC"},
        BootstrapBreak{"template1_open_to_all", "postgres", "GRANT CONNECT ON DATABASE template1 TO PUBLIC"},
        BootstrapBreak{"reader_role_dropped", kWorkspaceDatabase, "DROP OWNED BY merivane_reader; DROP ROLE merivane_reader"}),
    [](const ::testing::TestParamInfo<BootstrapBreak>& info) { return std::string(info.param.name); });

} // namespace
} // namespace merivane::db
