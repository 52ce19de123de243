#include "plugins/db/engine/engine_host.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "db_test_server.hpp"

namespace merivane::db {
namespace {

TEST(EngineHost, ServerListensOnlyOnItsPrivateSocket) {
    auto& server = test::shared_server();
    auto conn = MUST(server.host().connect("postgres"));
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
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    std::string uid_line;
    while (std::getline(status, line))
        if (line.rfind("Uid:", 0) == 0) uid_line = line;
    ASSERT_FALSE(uid_line.empty());
    if (geteuid() == 0) {
        EXPECT_EQ(uid_line.find("\t0\t"), std::string::npos) << uid_line;
    }
}

struct VectorCase {
    const char* sql;
    std::vector<Json> params;
    bool ok;
    const char* expect; // result text or error fragment
};

class VectorType : public ::testing::TestWithParam<VectorCase> {};

TEST_P(VectorType, ChecksTextFormAndDimension) {
    auto db = test::fresh_database();
    MUST(db->exec_script("CREATE EXTENSION IF NOT EXISTS vector; CREATE TABLE v (e vector(3))"));
    const auto& c = GetParam();
    auto r = db->query(c.sql, c.params);
    if (c.ok) {
        ASSERT_TRUE(r.has_value()) << r.error().render();
        ASSERT_FALSE(r->empty());
        const Json& v = (*r)[0].begin().value();
        EXPECT_EQ(v.is_string() ? v.get<std::string>() : v.dump(), c.expect);
    } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().render().find(c.expect), std::string::npos) << r.error().render();
    }
}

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
        VectorCase{"SELECT NULL::vector(0) AS t", {}, false, "at least 1 dimension"}));

} // namespace
} // namespace merivane::db

namespace merivane::db {
namespace {

TEST(EngineHost, RuntimeOutOfTheServerAccountsReachIsCopiedWhereItCanReadIt) {
    namespace fs = std::filesystem;
    struct passwd* pw = getpwnam("postgres");
    ASSERT_NE(pw, nullptr);
    const RunAs server{pw->pw_uid, pw->pw_gid};
    EXPECT_EQ(MUST(runtime_readable_by(EngineHost::runtime_dir(), server)), EngineHost::runtime_dir())
        << "the build's runtime is reachable as it is";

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
    EXPECT_EQ(MUST(runtime_readable_by(hidden, server)), usable) << "a complete copy is reused";
    fs::remove_all(usable);
}

} // namespace
} // namespace merivane::db
