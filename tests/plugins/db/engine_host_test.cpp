/*
 * Checks, against real PostgreSQL servers, how the host starts, isolates and reports on its server
 * and what the databases in it can do. Tests that just read settings or run SQL use the shared
 * server of the test process or the run. Tests that alter a cluster, its logs, its environment or
 * the program's descriptors build a storage folder in a TempDir, mostly from a seeded cluster,
 * change it, and then start a host of their own there. That order matters, because the start is
 * the moment at which the host looks at what it finds. The runtime tests need no server: they call
 * runtime_readable_by on folder trees and inspect the returned copy.
 */
#include "plugins/db/engine/engine_host.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "db_test_server.hpp"
#include "support/env.hpp"
#include "testing/off_thread.hpp"
#include "testing/poll.hpp"

namespace merivane::db {
namespace {

TEST(EngineHost, ServerListensOnlyOnItsPrivateSocket) {
    auto& server = test::shared_server();
    auto conn = MUST(server.host().connect("postgres"));
    // Asks the running server for its values, so the check covers what the server really uses
    // rather than what a configuration file says.
    auto rows = MUST(conn->query("SELECT current_setting('listen_addresses') AS l, "
                                 "current_setting('unix_socket_directories') AS d, "
                                 "current_setting('server_encoding') AS e, current_setting('lc_ctype') AS c"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["l"], "");
    EXPECT_EQ(rows[0]["d"], server.host().socket_dir().string());
    EXPECT_EQ(rows[0]["e"], "UTF8");
    EXPECT_EQ(rows[0]["c"], "C.UTF-8");
    EXPECT_TRUE(std::filesystem::exists(server.host().cluster_dir() / "PG_VERSION"));
}

TEST(EngineHost, CaseFoldingAndTrigramsWorkForCyrillicText) {
    auto db = test::fresh_database();
    MUST(db->exec_script("CREATE EXTENSION IF NOT EXISTS pg_trgm"));
    // The plain C locale would leave Cyrillic letters as they are in lower() and ILIKE, so these
    // results depend on the C.UTF-8 character type. For the last column, pg_trgm lowercases both
    // sides first: all trigrams of the searched word occur in the longer text, which gives 1, well
    // over 0.5.
    auto rows = MUST(db->query("SELECT lower($1) AS lowered, $1 ILIKE $2 AS matches, "
                               "word_similarity($3, $1) > 0.5 AS similar",
                               {"ПРИВЕТ Мир", "%привет мир%", "привет"}));
    EXPECT_EQ(rows[0]["lowered"], "привет мир");
    EXPECT_EQ(rows[0]["matches"], true);
    EXPECT_EQ(rows[0]["similar"], true);
}

TEST(EngineHost, ServerRunsWithoutSuperuserAccountOfTheSystem) {
    auto& server = test::shared_server();
    const auto pid = server.host().server_pid();
    ASSERT_GT(pid, 0);
    // The kernel's Uid line holds the real, effective, saved and filesystem ids, separated by
    // tabs, as in "Uid:\t0\t0\t0\t0" for root. Searching for a zero between two tabs finds root
    // among the first three, and an id such as 100 does not match by its last digits.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    std::string uid_line;
    while (std::getline(status, line))
        if (line.rfind("Uid:", 0) == 0) uid_line = line;
    ASSERT_FALSE(uid_line.empty());
    // A server started by an ordinary account cannot have gained uid 0, so the ids matter just
    // when the test itself runs as root.
    if (geteuid() == 0) {
        EXPECT_EQ(uid_line.find("\t0\t"), std::string::npos) << uid_line;
    }
}

// One statement with its bound parameters. When ok is true, expect must equal the whole result
// text; otherwise it needs to occur somewhere in the rendered error.
struct VectorCase {
    const char* sql;
    std::vector<Json> params;
    bool ok;
    const char* expect; // result text or error fragment
};

// One database for every case; each case runs in a transaction that is rolled back.
class VectorType : public ::testing::TestWithParam<VectorCase> {
protected:
    static void SetUpTestSuite() {
        // The suite holds the connection through a raw static pointer, because gtest makes a new
        // fixture object for each case; release() hands over the ownership and TearDownTestSuite
        // deletes it.
        db_ = test::fresh_database().release();
        MUST(db_->exec_script("CREATE EXTENSION IF NOT EXISTS vector; CREATE TABLE v (e vector(3))"));
    }
    static void TearDownTestSuite() { delete db_; }
    // A failed statement leaves PostgreSQL's transaction aborted, and further statements are
    // refused until it ends. The rollback after the case makes the connection usable again and
    // also drops rows that a successful INSERT added to v.
    void SetUp() override { MUST(db_->exec_script("BEGIN")); }
    void TearDown() override { MUST(db_->exec_script("ROLLBACK")); }
    static PgConnection* db_;
};
PgConnection* VectorType::db_ = nullptr;

TEST_P(VectorType, ChecksTextFormAndDimension) {
    const auto& c = GetParam();
    auto r = db_->query(c.sql, c.params);
    if (c.ok) {
        ASSERT_TRUE(r.has_value()) << r.error().render();
        ASSERT_FALSE(r->empty());
        // Takes the first column of the first row by position, so the case's SQL is free in how it
        // names its result.
        const Json& v = (*r)[0].begin().value();
        // Strings are compared without JSON quotes, while other values are compared in their JSON
        // form: vector_dims yields the number 5, whose dump is "5".
        EXPECT_EQ(v.is_string() ? v.get<std::string>() : v.dump(), c.expect);
    } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().render().find(c.expect), std::string::npos) << r.error().render();
    }
}

// The range cases sit around the limits of a 4-byte float, roughly 1.4e-45 to 3.4e38. 1e-50 would
// turn into zero and 1e39 into infinity, so both are errors, while 1e-40 still fits as a subnormal
// number. 0e-50 is a true zero, so nothing is lost and it is accepted; -0.0 keeps its sign and
// prints as -0.
INSTANTIATE_TEST_SUITE_P(
    Cases, VectorType,
    ::testing::Values(
        VectorCase{"SELECT $1::vector::text AS t", {Json::array({0.0})}, true, "[0]"},
        VectorCase{"SELECT $1::vector::text AS t", {" [1.5, -2,3e2] "}, true, "[1.5,-2,300]"},
        VectorCase{"SELECT $1::vector(3)::text AS t", {"[1,2,3]"}, true, "[1,2,3]"},
        VectorCase{"SELECT $1::vector(3)::text AS t", {"[1,2]"}, false, "expected 3 dimensions, not 2"},
        VectorCase{"INSERT INTO v VALUES ($1::vector)", {"[1,2,3,4]"}, false, "expected 3 dimensions, not 4"},
        VectorCase{"INSERT INTO v VALUES ($1::vector) RETURNING e::text AS t", {"[1,2,3]"}, true, "[1,2,3]"},
        VectorCase{"SELECT $1::vector::text AS t", {"[]"}, false, "at least 1 dimension"},
        VectorCase{"SELECT $1::vector::text AS t", {"[1,NaN]"}, false, "finite"},
        VectorCase{"SELECT $1::vector::text AS t", {"[1,2"}, false, "invalid input syntax"},
        VectorCase{"SELECT $1::vector::text AS t", {"[1]x"}, false, "invalid input syntax"},
        VectorCase{"SELECT $1::vector::text AS t", {"1,2"}, false, "invalid input syntax"},
        VectorCase{"SELECT vector_dims($1::vector) AS t", {"[1,2,3,4,5]"}, true, "5"},
        VectorCase{"SELECT NULL::vector(0) AS t", {}, false, "at least 1 dimension"},
        // Only plain decimal numbers, and only what a 4-byte float holds.
        VectorCase{"SELECT $1::vector::text AS t", {"[0x10]"}, false, "invalid input syntax for type vector: \"[0x10]\""},
        VectorCase{"SELECT $1::vector::text AS t", {"[1,0X1p3]"}, false, "invalid input syntax"},
        VectorCase{"SELECT $1::vector::text AS t", {"[1e]"}, false, "invalid input syntax"},
        VectorCase{"SELECT $1::vector::text AS t", {"[.]"}, false, "invalid input syntax"},
        VectorCase{"SELECT $1::vector::text AS t", {"[-Infinity]"}, false, "finite"},
        VectorCase{"SELECT $1::vector::text AS t", {"[1e-50]"}, false, "vector value \"1e-50\" underflows a 4-byte float"},
        VectorCase{"SELECT $1::vector::text AS t", {"[2,-0.00000000000000000000000000000000000000000000001]"}, false, "underflows a 4-byte float"},
        VectorCase{"SELECT $1::vector::text AS t", {"[1e39]"}, false, "vector value \"1e39\" overflows a 4-byte float"},
        VectorCase{"SELECT $1::vector::text AS t", {"[0e-50, -0.0]"}, true, "[0,-0]"},
        VectorCase{"SELECT $1::vector::text AS t", {"[+.5,5.,1e-40]"}, true, "[0.5,5,1e-40]"}),
    // Named by position: the default name prints the case's bytes, pointers included, which differ
    // from run to run and so never match the names CTest discovered.
    [](const ::testing::TestParamInfo<VectorCase>& info) { return "case_" + std::to_string(info.index); });

} // namespace
} // namespace merivane::db

namespace merivane::db {
namespace {

TEST(EngineHost, RuntimeOutOfTheServerAccountsReachIsCopiedWhereItCanReadIt) {
    namespace fs = std::filesystem;
    struct passwd* pw = getpwnam("postgres");
    ASSERT_NE(pw, nullptr);
    const RunAs server{pw->pw_uid, pw->pw_gid};
    // A build folder under a private folder (a clone in a 0700 temporary folder) is itself out of reach.
    bool build_reachable = true;
    // Climbs from the runtime folder towards the root and stops at the path that is its own
    // parent. A folder on the way that belongs to another account and lacks the execute bit for
    // others blocks the server account, since entering a path needs that bit on every folder above
    // it.
    for (fs::path p = EngineHost::runtime_dir(); p != p.parent_path(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && st.st_uid != pw->pw_uid && !(st.st_mode & S_IXOTH)) build_reachable = false;
    }
    if (build_reachable) {
        EXPECT_EQ(MUST(runtime_readable_by(EngineHost::runtime_dir(), server)), EngineHost::runtime_dir())
            << "the build's runtime is reachable as it is";
    }

    // With 0700 on this outer folder the server account cannot get to anything below it, however
    // open the modes inside are. The copied runtime is therefore out of reach without a change to
    // the runtime itself.
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0700);
    const fs::path hidden = dir.path() / "pgruntime";
    fs::copy(EngineHost::runtime_dir(), hidden, fs::copy_options::recursive);
    const fs::path usable = MUST(runtime_readable_by(hidden, server));
    EXPECT_NE(usable, hidden);
    EXPECT_TRUE(fs::exists(usable / "lib" / "postgresql" / "15" / "bin" / "postgres"));
    struct stat st {};
    ASSERT_EQ(::stat(usable.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // Asking again for the same source must give the same path; a second copy under another name
    // would show here.
    EXPECT_EQ(MUST(runtime_readable_by(hidden, server)), usable) << "a complete copy is reused";
    // The copy was made outside the temporary folder, so the removal of that folder would not take
    // it along.
    fs::remove_all(usable);
}

// What stands under the shared copy's name in /var/tmp before a start out of the server's reach.
enum class Planted { Nothing, OwnCopy, OtherAccountsCopy, FolderOpenToOthers, OtherAccountsFile, LinkToOwnCopy };

struct PlantedCase {
    const char* name;
    Planted planted;
    // True when the start is expected to take the copy under the shared name, or to create it
    // there; false when it must turn to a private copy under a name of its own.
    bool shared_copy_used;
};

void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

// Builds a tiny runtime in a folder closed to the server account and works out the shared name
// under which a start would look for its copy. A test can then put something under that name first
// and see whether it is accepted.
class PlantedRuntime : public ::testing::TestWithParam<PlantedCase> {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        struct passwd* pw = getpwnam("postgres");
        ASSERT_NE(pw, nullptr);
        server_ = RunAs{pw->pw_uid, pw->pw_gid};
        struct passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        other_uid_ = nobody->pw_uid;
        if (::geteuid() != 0) GTEST_SKIP() << "the server runs under another account only when the program is root";
        ::chmod(dir_.path().c_str(), 0700);
        runtime_ = dir_.path() / "pgruntime";
        fs::create_directories(runtime_ / "lib" / "bin");
        std::ofstream(runtime_ / "lib" / "bin" / "postgres") << "server";
        ::chmod((runtime_ / "lib" / "bin" / "postgres").c_str(), 0755);
        // The stamp becomes part of the shared name, so the process id and the case name in it
        // keep test processes that run at the same time, and the cases of one run, from meeting in
        // /var/tmp.
        std::ofstream(runtime_ / ".complete") << "planted-test-" << ::getpid() << "-" << GetParam().name << "\n";
        const std::string stamp = "planted-test-" + std::to_string(::getpid()) + "-" + GetParam().name;
        // Must match the name that runtime_readable_by derives: the stamp followed by the
        // modification time of .complete. Nothing may write that file after this point, or the
        // time and with it the name would change and the planted copy would no longer be found.
        shared_ = fs::path("/var/tmp") /
                  ("merivane-pgruntime-" + stamp + "-" +
                   std::to_string(fs::last_write_time(runtime_ / ".complete").time_since_epoch().count()));
        elsewhere_ = dir_.path() / "elsewhere";
    }
    void TearDown() override {
        // gtest also runs this after a skip in SetUp, when both paths are still empty. The error
        // code keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(shared_, ec);
        if (!used_.empty()) std::filesystem::remove_all(used_, ec);
    }
    // A copy of the runtime at `where`, owned by this account with the modes a start gives.
    void own_copy(const std::filesystem::path& where) {
        // The modes are set explicitly after the copy so that the umask of the test process has no
        // say in them. A case then differs from an acceptable copy just by what it changes
        // afterwards.
        std::filesystem::copy(runtime_, where, std::filesystem::copy_options::recursive);
        ::chmod(where.c_str(), 0755);
        ::chmod((where / "lib").c_str(), 0755);
        ::chmod((where / "lib" / "bin").c_str(), 0755);
    }

    test::TempDir dir_;
    RunAs server_;
    uid_t other_uid_ = 0;
    // The source runtime, the name of its shared copy, the target for the link case, and the
    // private copy that TearDown still has to remove.
    std::filesystem::path runtime_, shared_, elsewhere_, used_;
};

TEST_P(PlantedRuntime, SharedCopyIsUsedOnlyWhenNoOtherAccountPlacedOrCanChangeIt) {
    namespace fs = std::filesystem;
    const auto& c = GetParam();
    switch (c.planted) {
    case Planted::Nothing: break;
    case Planted::OwnCopy: own_copy(shared_); break;
    case Planted::OtherAccountsCopy:
        own_copy(shared_);
        // lchown changes an entry itself and not what a link points to. The iterator yields what
        // is inside the folder but not the folder, which is why the top gets a call of its own
        // afterwards.
        for (const auto& e : fs::recursive_directory_iterator(shared_)) ASSERT_EQ(::lchown(e.path().c_str(), other_uid_, 0), 0);
        ASSERT_EQ(::lchown(shared_.c_str(), other_uid_, 0), 0);
        break;
    case Planted::FolderOpenToOthers:
        // The top folder stays correct and just one two levels down is writable by others, so a
        // check of the top alone would accept this copy. The case with another account's file does
        // the same for ownership.
        own_copy(shared_);
        ::chmod((shared_ / "lib" / "bin").c_str(), 0777);
        break;
    case Planted::OtherAccountsFile:
        own_copy(shared_);
        ASSERT_EQ(::lchown((shared_ / "lib" / "bin" / "postgres").c_str(), other_uid_, 0), 0);
        break;
    case Planted::LinkToOwnCopy:
        // The link's target is a flawless copy. What has to be noticed is the link itself, which a
        // check that follows links would miss.
        own_copy(elsewhere_);
        fs::create_directory_symlink(elsewhere_, shared_);
        break;
    }
    const auto result = runtime_readable_by(runtime_, server_);
    ASSERT_TRUE(result.has_value()) << result.error().render();
    used_ = *result;
    if (c.shared_copy_used) {
        EXPECT_EQ(used_, shared_);
        // TearDown removes the shared name in any case; clearing this leaves used_ set just for
        // private copies.
        used_.clear();
    } else {
        EXPECT_NE(used_, shared_);
        EXPECT_NE(used_, runtime_);
        EXPECT_TRUE(used_.filename().string().starts_with(kPrivateRuntimePrefix)) << used_ << ": the host removes it when it stops";
    }
    // Whichever copy is used, no other account owns or can write any of it.
    struct stat st {};
    // lstat does not follow links, so a returned path that is a link would fail the folder check
    // below instead of passing with its target's modes.
    ASSERT_EQ(::lstat(result->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    for (const auto& e : fs::recursive_directory_iterator(*result)) {
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid()) << e.path();
        // The mask 022 picks the write bits of group and others: 0755 leaves 0, while 0777 would
        // leave 022.
        EXPECT_EQ(st.st_mode & 022, 0u) << e.path();
    }
    std::ifstream server_file(*result / "lib" / "bin" / "postgres");
    std::string content;
    std::getline(server_file, content);
    EXPECT_EQ(content, "server");
    EXPECT_TRUE(::access((*result / "lib" / "bin" / "postgres").c_str(), X_OK) == 0);
    if (c.planted == Planted::OtherAccountsCopy) {
        // Turning the folder down must not mean deleting it or taking it over: it has to be still
        // there with its owner unchanged.
        ASSERT_EQ(::lstat(shared_.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, other_uid_) << "another account's folder is left alone";
    }
}

INSTANTIATE_TEST_SUITE_P(
    EngineHost, PlantedRuntime,
    ::testing::Values(PlantedCase{"nothing", Planted::Nothing, true}, PlantedCase{"own", Planted::OwnCopy, true},
                      PlantedCase{"other_account", Planted::OtherAccountsCopy, false},
                      PlantedCase{"folder_open_to_others", Planted::FolderOpenToOthers, false},
                      PlantedCase{"file_of_other_account", Planted::OtherAccountsFile, false},
                      PlantedCase{"link", Planted::LinkToOwnCopy, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace merivane::db

namespace merivane::db {
namespace {

namespace fs = std::filesystem;

// Says what a descriptor of a process refers to, through its link in /proc. A descriptor that
// closes between the listing and this read gives an empty string instead of an exception.
std::string descriptor_target(pid_t pid, const std::string& fd) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + fd, ec).string();
}

TEST(EngineHost, ServerHoldsNoneOfTheProgramsDescriptors) {
    test::TempDir dir;
    // Left inheritable on purpose, as a library of the program might open them.
    const fs::path secret = dir.path() / "program-file";
    const int file = ::open(secret.c_str(), O_WRONLY | O_CREAT, 0600);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(file, 0);
    ASSERT_GE(sock, 0);
    // A socket has no path; its link reads like "socket:[12345]" with the socket's inode number.
    // An inherited duplicate in the server would show the same text, which makes the two
    // comparable.
    const std::string sock_target = fs::read_symlink("/proc/self/fd/" + std::to_string(sock)).string();
    test::seed_initialized_cluster(dir.path() / "db");
    // Needs a server of its own, started after both descriptors were opened: the shared server may
    // have been running before and could not have inherited them.
    auto host = MUST(EngineHost::start(dir.path() / "db"));
    const pid_t server = host->server_pid();
    std::vector<std::string> targets;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(server) + "/fd"))
        targets.push_back(descriptor_target(server, entry.path().filename().string()));
    ASSERT_FALSE(targets.empty());
    for (const auto& target : targets) {
        EXPECT_NE(target, secret.string());
        EXPECT_NE(target, sock_target);
        EXPECT_NE(target, (dir.path() / "db" / "host.lock").string()) << "the storage lock would outlive the program";
    }
    ::close(file);
    ::close(sock);
}

// The thread that started the server owns it: a restart from another would tie the new server's
// parent-death signal to a thread that may end first. A borrowed host is any thread's.
TEST(EngineHost, OnlyTheStartingThreadRestartsTheServerOrTakesItsConnection) {
    using merivane::testing::off_thread_message;
    using merivane::testing::panic_on_other_thread;
    test::TempDir dir;
    test::seed_initialized_cluster(dir.path() / "db");
    auto host = MUST(EngineHost::start(dir.path() / "db"));
    // The helper returns the message of the panic raised on the other thread, or an empty text
    // when there was none, as the last check of this test expects for the borrowed host.
    EXPECT_EQ(panic_on_other_thread([&] { (void)host->restart(); }), off_thread_message("EngineHost::restart"));
    EXPECT_EQ(panic_on_other_thread([&] { (void)host->take_workspace_connection(); }),
              off_thread_message("EngineHost::take_workspace_connection"));
    EXPECT_TRUE(host->server_running());
    // On the starting thread the call gets past the thread check and ends with an ordinary error,
    // because the server is still up. That tells the two refusals apart without really replacing
    // the server.
    auto restarted = host->restart();
    ASSERT_FALSE(restarted.has_value()) << "its own thread reaches the restart";
    EXPECT_EQ(restarted.error().render(), "embedded DB server still runs");
    auto conn = MUST(host->take_workspace_connection());
    EXPECT_EQ(MUST(conn->query("SELECT 1 AS one")).at(0)["one"], 1);
    // Declared after host, so it is destroyed before the host it borrows from.
    auto borrowed = EngineHost::borrow(*host, host->workspace_database());
    EXPECT_EQ(panic_on_other_thread([&] { EXPECT_TRUE(borrowed->take_workspace_connection().has_value()); }), "");
}

// A pid file that names a live server of another cluster (pid reuse, a copied folder): that
// server and its socket folder are left alone and this cluster starts.
TEST(EngineHost, RecordedServerOfAnotherClusterIsNeverStopped) {
    auto& other = test::shared_server().host();
    test::TempDir dir;
    test::seed_initialized_cluster(dir.path() / "db");
    {
        // The inner block closes the stream, so the whole file is on disk before the start reads
        // it.
        std::ofstream pid_file(dir.path() / "db" / "cluster" / "postmaster.pid");
        // Follows PostgreSQL's layout for this file: process id, data folder, start time, port,
        // socket folder, listen address, shared memory and status, one per line. The process id is
        // alive, so the data folder in the second line is what shows that it serves another
        // cluster.
        pid_file << other.server_pid() << "\n" << other.cluster_dir().string() << "\n1700000000\n5432\n"
                 << other.socket_dir().string() << "\n\n  5432001         0\nready   \n";
    }
    auto host = EngineHost::start(dir.path() / "db");
    ASSERT_TRUE(host.has_value()) << host.error().render();
    EXPECT_TRUE(process::alive(other.server_pid()));
    EXPECT_TRUE(fs::exists(other.socket_dir()));
    EXPECT_EQ(MUST(MUST(other.connect("postgres"))->query("SELECT 1 AS one"))[0]["one"], 1);
    EXPECT_EQ(MUST(MUST((*host)->connect(kWorkspaceDatabase))->query("SELECT 1 AS one"))[0]["one"], 1);
}

// Only the server's own programs are leftovers: another program of the server account that
// works in the cluster folder is never signalled.
TEST(EngineHost, OtherProgramsWorkingInTheClusterAreLeftAlone) {
    test::TempDir dir;
    test::seed_initialized_cluster(dir.path() / "db");
    const fs::path cluster = dir.path() / "db" / "cluster";
    struct passwd* pw = ::getpwnam("postgres");
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // The child leaves through _exit on failure, so it does not run the test program's exit
        // handlers or flush its copied output buffers a second time.
        if (::chdir(cluster.c_str()) != 0) _exit(126);
        // The group has to change first: once the user id is no longer root, the process has lost
        // the right to change its group.
        if (::geteuid() == 0 && pw != nullptr && (::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0)) _exit(126);
        ::execl("/usr/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Until exec has happened, the child is still an image of the test program and may not have
    // entered the cluster folder yet. Waiting for the name "sleep" ensures that the start meets
    // the process in its final form.
    ASSERT_TRUE(merivane::testing::poll_until([&] {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(other) + "/exe", ec).filename() == "sleep";
    }));
    auto host = EngineHost::start(dir.path() / "db");
    EXPECT_TRUE(host.has_value()) << host.error().render();
    EXPECT_TRUE(process::alive(other));
    ::kill(other, SIGKILL);
    process::wait_exit(other, std::chrono::seconds(5));
}

// Only the owner role reaches the maintenance databases; the other roles reach only the
// databases made for them.
TEST(EngineHost, OnlyTheOwnerRoleConnectsToTheMaintenanceDatabases) {
    auto& host = test::shared_server().host();
    std::string workspace;
    auto owner = test::fresh_database(&workspace);
    for (const char* role : {kReaderRole, kWriterRole}) {
        for (const char* maintenance : {"postgres", "template1"}) {
            auto refused = host.connect(maintenance, role);
            ASSERT_FALSE(refused.has_value()) << role << " reached " << maintenance;
            EXPECT_NE(refused.error().render().find("permission denied for database"), std::string::npos)
                << refused.error().render();
        }
        // The same role gets into a database made for it, so the refusals above come from the
        // rights on the maintenance databases and not from a login that fails everywhere.
        EXPECT_TRUE(host.connect(workspace, role).has_value()) << role;
    }
    EXPECT_TRUE(host.connect("template1").has_value());
    auto roles = MUST(MUST(host.connect("postgres"))->query(
        "SELECT rolname, rolsuper FROM pg_roles WHERE rolname IN ($1, $2, $3) ORDER BY rolname",
        {kOwnerRole, kWriterRole, kReaderRole}));
    // Comparing the complete list also proves that all three roles exist. The expected order is
    // that of the query, by role name: owner, reader, writer.
    EXPECT_EQ(roles, (Rows{Json{{"rolname", kOwnerRole}, {"rolsuper", true}}, Json{{"rolname", kReaderRole}, {"rolsuper", false}},
                           Json{{"rolname", kWriterRole}, {"rolsuper", false}}}));
}

uid_t server_account_uid() {
    // Without root the server cannot be given another account, so it runs under the one of the
    // test.
    if (::geteuid() != 0) return ::geteuid();
    struct passwd* pw = ::getpwnam("postgres");
    return pw != nullptr ? pw->pw_uid : 0;
}

// The storage folder and everything the host makes in it belong to the server account alone:
// folders 0700, logs 0600, also where an earlier run left them open to all.
TEST(EngineHost, StorageFolderAndLogsArePrivate) {
    test::TempDir dir;
    const fs::path storage = dir.path() / "db";
    // The cluster is deliberately not seeded here: the host has to run initdb itself, otherwise
    // there would be no initdb.log to look at.
    fs::create_directories(storage);
    ::chmod(storage.c_str(), 0755);
    std::ofstream(storage / "server.log") << "an earlier run\n";
    ::chmod((storage / "server.log").c_str(), 0644);
    auto host = MUST(EngineHost::start(storage));
    ASSERT_TRUE(host->initialized_cluster());
    struct Expected {
        fs::path path;
        mode_t mode;
    };
    for (const auto& [path, mode] : {Expected{storage, 0700}, Expected{host->cluster_dir(), 0700},
                                     Expected{host->socket_dir(), 0700}, Expected{storage / "server.log", 0600},
                                     Expected{storage / "initdb.log", 0600}}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        // 07777 also covers the setuid, setgid and sticky bits, so an extra special bit would fail
        // the comparison as well.
        EXPECT_EQ(st.st_mode & 07777, mode) << path;
        if (path != storage / "server.log" && path != storage / "initdb.log") {
            EXPECT_EQ(st.st_uid, server_account_uid()) << path;
        }
    }
    std::ifstream log(storage / "server.log");
    std::string first;
    std::getline(log, first);
    EXPECT_EQ(first, "an earlier run") << "the log is appended to";
}

// The server account can write in the storage folder: a log name it turned into a link to a
// file of the program's is refused, and that file is left as it was.
TEST(EngineHost, LogThatIsALinkIsNeverOpened) {
    test::TempDir dir;
    test::seed_initialized_cluster(dir.path() / "db");
    const fs::path program_file = dir.path() / "program-file";
    std::ofstream(program_file) << "the program's";
    ::chmod(program_file.c_str(), 0640);
    fs::create_symlink(program_file, dir.path() / "db" / "server.log");
    auto host = EngineHost::start(dir.path() / "db");
    ASSERT_FALSE(host.has_value());
    EXPECT_NE(host.error().render().find("server.log"), std::string::npos) << host.error().render();
    struct stat st {};
    ASSERT_EQ(::stat(program_file.c_str(), &st), 0);
    // A start sets its log to 0600, so following the link would have changed 0640 here. The owner
    // and size checks likewise show a change of ownership or appended log lines.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(fs::file_size(program_file), std::string("the program's").size());
}

// How a cluster is made to fail its start, and the line of the server's output the error ends with.
struct FailedStartCase {
    const char* name;
    // Gets the cluster folder of a seeded, stopped cluster and damages it before the host is
    // started.
    void (*break_cluster)(const fs::path& cluster);
    const char* status;
    const char* line_end;
};

void PrintTo(const FailedStartCase& c, std::ostream* os) { *os << c.name; }

class FailedStart : public ::testing::TestWithParam<FailedStartCase> {};

// The error names why the server ended: its FATAL line when it wrote one, even with lines after
// it, else its last line; never a line of an earlier start.
TEST_P(FailedStart, IsReportedAtOnceWithTheServersReason) {
    const auto& c = GetParam();
    test::TempDir dir;
    test::seed_initialized_cluster(dir.path() / "db");
    c.break_cluster(dir.path() / "db" / "cluster");
    // The log is appended to, so this line is still in the file when the new server fails. An
    // error that quoted it would have searched beyond the output of its own start.
    std::ofstream(dir.path() / "db" / "server.log") << "2026-01-01 00:00:00.000 UTC [1] FATAL:  an earlier start's reason\n";
    const auto started = std::chrono::steady_clock::now();
    auto host = EngineHost::start(dir.path() / "db");
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(host.has_value());
    const std::string text = host.error().render();
    // The text reads, for example, "embedded DB server exited during start (exit status 1): "
    // followed by the server's line, whose end is compared next. Its beginning is left open, as it
    // can hold a time and a process id.
    EXPECT_TRUE(text.starts_with(std::string("embedded DB server exited during start (") + c.status + "): ")) << text;
    EXPECT_TRUE(text.ends_with(c.line_end)) << text;
    // The bound shows that the host notices the end of the process instead of trying to connect
    // until some long wait runs out.
    EXPECT_LT(waited, std::chrono::seconds(10));
}

INSTANTIATE_TEST_SUITE_P(
    EngineHost, FailedStart,
    ::testing::Values(
        FailedStartCase{"bad_setting",
                        [](const fs::path& cluster) { std::ofstream(cluster / "postgresql.conf", std::ios::app) << "\nshared_buffers = 'plenty'\n"; },
                        "exit status 1", "postgresql.conf\" contains errors"},
        // The startup process ends with a FATAL line; the server logs its own shutdown after it.
        FailedStartCase{"recovery_without_restore_command",
                        [](const fs::path& cluster) { std::ofstream(cluster / "recovery.signal").flush(); },
                        "exit status 1", "FATAL:  must specify restore_command when standby mode is not enabled"},
        // Said before the server's log is set up: no FATAL line, and the earlier start's is not this one's.
        FailedStartCase{"no_configuration_file", [](const fs::path& cluster) { fs::remove(cluster / "postgresql.conf"); },
                        "exit status 2", "postgresql.conf\": No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// The server's socket, "<socket folder>/.s.PGSQL.5432", is bound by a path of at most 107 bytes: in
// a temporary folder too long for it, the socket folder is made in the system's, as private.
class LongTemporaryFolder : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LongTemporaryFolder, ServerStartsWithItsSocketFolderWhereTheSocketFits) {
    const std::size_t length = GetParam();
    test::TempDir dir;
    test::seed_initialized_cluster(dir.path() / "db");
    const fs::path base = fs::canonical(dir.path());
    // Two more bytes are the least that can be added: a slash and one letter of the folder name.
    ASSERT_LT(base.native().size() + 2, length) << base;
    // Pads the path to the exact length: with a base of 20 bytes and a length of 74 the name gets
    // 53 letters, and 20 + 1 + 53 = 74.
    const fs::path tmp = base / std::string(length - base.native().size() - 1, 't');
    ASSERT_EQ(tmp.native().size(), length);
    fs::create_directories(tmp);
    ::chmod(tmp.c_str(), 0755);
    const auto saved_tmpdir = env::get("TMPDIR");
    env::set("TMPDIR", tmp.string());
    auto host = EngineHost::start(dir.path() / "db");
    // Restored directly after the start and before the first assertion on its result, because a
    // failed ASSERT returns from the test and would leave the variable set for the tests that
    // follow.
    if (saved_tmpdir) env::set("TMPDIR", *saved_tmpdir);
    else env::unset("TMPDIR");
    ASSERT_TRUE(host.has_value()) << host.error().render();
    const fs::path socket_dir = (*host)->socket_dir();
    // "/merivane-pg-XXXXXX/.s.PGSQL.5432" is 33 bytes: a folder of 74 still holds it.
    EXPECT_EQ(socket_dir.parent_path(), length <= 74 ? tmp : fs::canonical(P_tmpdir)) << socket_dir;
    EXPECT_LE((socket_dir / ".s.PGSQL.5432").native().size(), 107u) << socket_dir;
    struct stat st {};
    ASSERT_EQ(::lstat(socket_dir.c_str(), &st), 0) << socket_dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, server_account_uid());
    EXPECT_EQ(MUST(MUST((*host)->connect(kWorkspaceDatabase))->query("SELECT 1 AS one"))[0]["one"], 1);
    // Stopped explicitly, not by the destructor, so that the result of the stop and the removal of
    // the folder can both be checked.
    MUST((*host)->stop());
    EXPECT_FALSE(fs::exists(socket_dir)) << "the stop removes its socket folder";
}

// 74 and 75 sit on both sides of the limit: 74 + 33 = 107 bytes just fits, 75 + 33 = 108 is one
// too many. 100 is far beyond it.
INSTANTIATE_TEST_SUITE_P(EngineHost, LongTemporaryFolder, ::testing::Values(74u, 75u, 100u),
                         [](const auto& info) { return "tmpdir_of_" + std::to_string(info.param); });

} // namespace
} // namespace merivane::db
