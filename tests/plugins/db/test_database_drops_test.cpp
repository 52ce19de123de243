/*
 * Checks when test databases disappear by running this same program again as a child. The outer
 * test starts a separate server, launches the binary with only the DropProbe tests selected, and
 * after the child has exited looks up every name it recorded. Inside the child the probes check
 * the earlier moments: during a suite, after it, and after a fork. They depend on running in the
 * order they are defined, because later ones read names that earlier ones left in static variables
 * and in the file.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "db_test_server.hpp"
#include "support/process.hpp"
#include "testing/poll.hpp"

// The databases a test process makes on the run's server are dropped once the suite that made
// them ends, or at the process's exit for those made outside a suite; a forked child drops none.
// The probes below run in a child of the test on a fixture server of its own, and record the
// names they made in the file this variable names; alone they skip.
namespace merivane::db {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kProbeVariable = "MERIVANE_TEST_DROP_PROBE";

// An empty value counts as unset. Callers of record must have seen a non-null result here first,
// because record opens the path unchecked.
const char* probe_file() {
    const char* file = std::getenv(kProbeVariable);
    return file != nullptr && *file != '\0' ? file : nullptr;
}

// The file is opened and closed for each entry, so a line is complete before anyone reads it.
// Readers split on white space, so neither part may contain any.
void record(const char* kind, const std::string& name) {
    std::ofstream(probe_file(), std::ios::app) << kind << " " << name << "\n";
}

// pg_database is shared by the whole server, so a connection to any one database can see the
// others.
bool exists(PgConnection& admin, const std::string& name) {
    const auto rows = MUST(admin.query("SELECT count(*)::int AS n FROM pg_database WHERE datname = $1", {name}));
    return rows[0]["n"] != 0;
}

std::unique_ptr<PgConnection> admin_connection() { return MUST(test::shared_server().host().connect("postgres")); }

// Made before any suite starts: kept until the process exits.
std::string outside_suite_database;
struct ProbeEnvironment : ::testing::Environment {
    void SetUp() override {
        test::fresh_database(&outside_suite_database);
        record("outside", outside_suite_database);
    }
};
// Registered while statics are initialised, ahead of the test run, and only in a probe run.
// GoogleTest takes ownership of the environment object.
[[maybe_unused]] const auto* probe_environment =
    probe_file() ? ::testing::AddGlobalTestEnvironment(new ProbeEnvironment()) : nullptr;

class DropProbeSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The suite's set-up runs even though each of its tests will skip, so the check is needed
        // here as well as in SetUp.
        if (!probe_file()) return;
        suite_db_ = test::fresh_database(&suite_database_).release();
        record("suite", suite_database_);
    }
    static void TearDownTestSuite() {
        // Closes the connection before the suite ends. Without a probe run the pointer is still
        // null and the delete does nothing.
        delete suite_db_;
        suite_db_ = nullptr;
    }
    void SetUp() override {
        if (!probe_file()) GTEST_SKIP() << "run by TestDatabaseDrops";
    }
    static inline PgConnection* suite_db_ = nullptr;
    static inline std::string suite_database_;
    // Static because each test gets a new fixture object, and the second case needs the name the
    // first one made.
    static inline std::string case_database_;
};

TEST_F(DropProbeSuite, MakesOneInACase) {
    // This connection closes with the case, but its database has to outlive it.
    auto db = test::fresh_database(&case_database_);
    record("case", case_database_);
    MUST(suite_db_->exec_script("CREATE TABLE kept (n int); INSERT INTO kept VALUES (7)"));
}

// The suite's database and the one of its earlier case are there until the suite ends.
TEST_F(DropProbeSuite, KeepsThemUntilTheSuiteEnds) {
    // Reading back the 7 proves it is the same database with its data, not a new one under the
    // same name.
    EXPECT_EQ(MUST(suite_db_->query("SELECT n FROM kept"))[0]["n"], 7);
    EXPECT_TRUE(exists(*admin_connection(), case_database_));
}

TEST(DropProbeLater, FindsTheEndedSuiteDroppedAndTheOthersKept) {
    if (!probe_file()) GTEST_SKIP() << "run by TestDatabaseDrops";
    auto admin = admin_connection();
    // Polls because the drop may finish some time after the suite has ended. Each try reads the
    // file from the start and fails on the first suite or case database that still exists.
    EXPECT_TRUE(testing::poll_until(
        [&] {
            std::ifstream in(probe_file());
            std::string kind, name;
            while (in >> kind >> name)
                if ((kind == "suite" || kind == "case") && exists(*admin, name)) return false;
            return true;
        },
        60s))
        << "the ended suite's databases are still there";
    EXPECT_TRUE(exists(*admin, outside_suite_database)) << "one made outside a suite waits for the exit";

    std::string own;
    test::fresh_database(&own);
    record("later", own);
    // A forked child runs the exit handlers of its parent's image: it drops nothing of it.
    const pid_t child = ::fork();
    // The child leaves through std::exit, not _exit, so that the inherited exit handlers do run;
    // they are what is being tested.
    if (child == 0) std::exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << process::describe_wait_status(status);
    EXPECT_TRUE(exists(*admin, own)) << "the forked child dropped its parent's database";
    EXPECT_TRUE(exists(*admin, outside_suite_database)) << "the forked child dropped its parent's database";
}

TEST(TestDatabaseDrops, FollowTheSuiteThatMadeThemAndTheExit) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "server";
    const fs::path names = dir.path() / "names";
    std::vector<std::string> env;
    // An inherited server folder is left out, so the children see only the one passed to them
    // below.
    for (char** e = ::environ; *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with(test::kServerFolderVariable)) env.emplace_back(*e);
    const auto launch = [&](fs::path program, std::vector<std::string> args, std::vector<std::string> extra) {
        auto all = env;
        all.insert(all.end(), extra.begin(), extra.end());
        return process::Launch{.program = std::move(program), .args = std::move(args), .env = std::move(all), .output = dir.path() / "log"};
    };
    // Starts the server that the probes will use; its folder lies in the temporary directory and
    // reaches them through their environment.
    MUST(process::run(launch(DB_TEST_SERVER_PROGRAM, {"start", folder.string()}, {}), 300s));
    const auto running = test::fixture_processes(folder);
    ASSERT_TRUE(running.has_value());

    const auto probes = process::run(launch(fs::read_symlink("/proc/self/exe"), {"--gtest_filter=DropProbe*"},
                                            {fmt::format("{}={}", test::kServerFolderVariable, folder.string()),
                                             fmt::format("{}={}", kProbeVariable, names.string())}),
                                     300s);
    EXPECT_TRUE(probes.has_value()) << (probes ? "" : probes.error().render());

    std::map<std::string, std::string> made;
    std::ifstream in(names);
    // Keyed by kind, so a kind that is missing shows up as fewer than four entries.
    for (std::string kind, name; in >> kind >> name;) made[kind] = name;
    EXPECT_EQ(made.size(), 4u) << "outside, suite, case and later each made one";
    // Connects to the server that outlived the probe process, so what is found now is what the
    // exit left behind.
    auto host = EngineHost::attach(folder / "server", running->socket_dir, running->server, "migrated");
    auto admin = MUST(host->connect("postgres"));
    for (const auto& [kind, name] : made) EXPECT_FALSE(exists(*admin, name)) << kind << " " << name << " is left after the exit";
    // Matching on the name pattern also finds databases that the probes made but did not record.
    EXPECT_EQ(MUST(admin->query("SELECT count(*)::int AS n FROM pg_database WHERE datname ~ '^t[0-9]+_[0-9]+$'"))[0]["n"], 0)
        << "the probes left databases behind";

    MUST(admin->close());
    MUST(process::run(launch(DB_TEST_SERVER_PROGRAM, {"stop", folder.string()}, {}), 120s));
}

} // namespace
} // namespace merivane::db
