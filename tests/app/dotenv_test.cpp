/*
 * Runs the .env loader on throwaway folder trees and the real process environment, and checks the
 * line parser and the owner-and-mode rule by direct calls. A test writes a .env at some level of
 * root/a/b, starts the load there or deeper, and reads the variables back to see which file and
 * which lines took effect. The load changes the environment of the whole test process, so the
 * invented names carry a random suffix and are unset again at the end. Where the diagnostics
 * matter too, the load goes through load_reporting.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/dotenv.hpp"
#include "support/env.hpp"
#include "support/random.hpp"

namespace merivane::app {
namespace {

class DotenvTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random token keeps test processes that run at the same time out of each other's
        // folders.
        root = std::filesystem::temp_directory_path() / ("mv-dotenv-" + random::hex_token(6));
        std::filesystem::create_directories(root / "a" / "b");
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    // A file private to the user, whatever the umask.
    void write(const std::filesystem::path& p, const std::string& text) {
        // The unnamed stream is destroyed at the end of this statement, so the text is written out
        // and the file closed before its mode changes. Tests that need another mode or owner set
        // it after this call.
        std::ofstream(p) << text;
        ::chmod(p.c_str(), 0600);
    }
    std::filesystem::path root;
};

// What load_dotenv_from wrote on its diagnostics stream.
std::string load_reporting(const std::filesystem::path& start) {
    char* buf = nullptr;
    std::size_t size = 0;
    // The buffer and its length become final when the stream is closed, so both are read after
    // fclose. The buffer comes from malloc and has to be freed here, once it has been copied into
    // the string.
    std::FILE* diagnostics = open_memstream(&buf, &size);
    load_dotenv_from(start, diagnostics);
    std::fclose(diagnostics);
    std::string written(buf, size);
    std::free(buf);
    return written;
}

// One row of the table: mode and owner are given to the nearer file, and complaint is the exact
// reason expected after its path.
struct TrustCase {
    const char* name;
    unsigned mode;
    int owner;              // -1: the test's own user
    const char* complaint;  // nullptr: the file is used
};

// gtest finds this through the argument's namespace and prints the row's name instead of the bytes
// of the struct.
void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

class DotenvTrust : public DotenvTest, public ::testing::WithParamInterface<TrustCase> {};

// The nearer file is used only when its owner and mode are safe; otherwise it is passed over,
// named on the diagnostics, and the walk goes on to the parent's file.
TEST_P(DotenvTrust, UntrustedFileIsPassedOverWithAWarningNamingIt) {
    const auto& c = GetParam();
    const std::string name = "MV_TRUST_" + random::hex_token(4);
    write(root / ".env", name + "=outer\n");
    // The walk starts in a/b, which has no .env, so it meets a/.env before root/.env. Both set the
    // same variable, and its value tells which file was used.
    const auto nearer = root / "a" / ".env";
    write(nearer, name + "=nearer\n");
    ::chmod(nearer.c_str(), c.mode);
    // Giving a file away needs privilege, so an ordinary user skips this row instead of failing
    // it. A group of -1 leaves the group as it is.
    if (c.owner >= 0 && ::chown(nearer.c_str(), static_cast<uid_t>(c.owner), static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "cannot give the file to another user without root";
    const std::string diagnostics = load_reporting(root / "a" / "b");
    if (c.complaint) {
        EXPECT_EQ(env::get(name.c_str()).value_or("unset"), "outer");
        // The whole text is compared, so a second warning or a word about the outer file would
        // fail as well.
        EXPECT_EQ(diagnostics, "[dotenv] ignoring " + nearer.string() + ": " + c.complaint + "\n");
    } else {
        EXPECT_EQ(env::get(name.c_str()).value_or("unset"), "nearer");
        EXPECT_EQ(diagnostics, "");
    }
    env::unset(name.c_str());
}

// Reading by others is no objection, so 0644 passes. 0660 contains the group write bit 0020 and
// 0606 the others' write bit 0002, and either one alone is enough for a refusal.
INSTANTIATE_TEST_SUITE_P(
    Table, DotenvTrust,
    ::testing::Values(TrustCase{"private", 0600, -1, nullptr}, TrustCase{"readable_by_all", 0644, -1, nullptr},
                      TrustCase{"group_writable", 0660, -1, "group or others may write it"},
                      TrustCase{"others_writable", 0606, -1, "group or others may write it"},
                      TrustCase{"owned_by_another_user", 0600, 65534, "it is owned by another user (uid 65534)"}),
    [](const auto& info) { return std::string(info.param.name); });

// No second file is written at root here, so passing over a/.env leaves the variable unset, while
// the path is still reported.
TEST_F(DotenvTest, OnlyUntrustedFilesEndInNothingLoaded) {
    const std::string name = "MV_NONE_" + random::hex_token(4);
    write(root / "a" / ".env", name + "=x\n");
    ::chmod((root / "a" / ".env").c_str(), 0666);
    const std::string diagnostics = load_reporting(root / "a" / "b");
    EXPECT_FALSE(env::get(name.c_str()).has_value());
    EXPECT_NE(diagnostics.find((root / "a" / ".env").string()), std::string::npos) << diagnostics;
}

// These are full st_mode values: 0100000 marks a regular file, so 0100620 is a regular file with
// mode 0620. Files of uid 0 are accepted like the user's own, but the write bits count against
// them too.
TEST(DotenvTrustRule, OwnerAndModeDecide) {
    EXPECT_EQ(untrusted_dotenv_reason(::geteuid(), 0100600), std::nullopt);
    EXPECT_EQ(untrusted_dotenv_reason(0, 0100644), std::nullopt);
    EXPECT_EQ(untrusted_dotenv_reason(::geteuid(), 0100620), "group or others may write it");
    EXPECT_EQ(untrusted_dotenv_reason(0, 0100602), "group or others may write it");
    // Run as uid 4242, the file would be the user's own and no reason would come back.
    if (::geteuid() != 4242) {
        EXPECT_EQ(untrusted_dotenv_reason(4242, 0100600), "it is owned by another user (uid 4242)");
    }
}

// The trusted certificate store and the installer's folder never come from a ".env": with them
// an update check trusted the file's CA and the update helper ran the file's installer.
TEST_F(DotenvTest, TrustStoreAndInstallerFolderAreNeverTaken) {
    const std::string kept = "MV_KEPT_" + random::hex_token(4);
    // The environment of the test run may already hold these variables. They are saved and cleared
    // first, because a leftover value would look like one taken from the file.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (auto refused : dotenv_refused_variables) {
        saved.emplace_back(std::string(refused), env::get(std::string(refused).c_str()));
        env::unset(std::string(refused).c_str());
    }
    // The accepted variable stands last on purpose: it shows that a refused name costs just its
    // own line, unlike a line that does not parse, which ends the load.
    write(root / ".env", "SSL_CERT_FILE=/tmp/evil-ca.pem\nexport MERIVANE_SYSTEM_DIR=/tmp/evil\n"
                         "SSL_CERT_DIR=/tmp/evil-certs\n" + kept + "=yes\n");
    const std::string diagnostics = load_reporting(root / "a");
    for (auto refused : dotenv_refused_variables) {
        EXPECT_FALSE(env::get(std::string(refused).c_str()).has_value()) << refused;
        EXPECT_NE(diagnostics.find("[dotenv] ignoring " + std::string(refused) + " in " + (root / ".env").string()),
                  std::string::npos)
            << diagnostics;
    }
    EXPECT_EQ(env::get(kept.c_str()).value_or("unset"), "yes") << "the lines after them still count";
    env::unset(kept.c_str());
    // A variable that had no value before is left unset.
    for (auto& [name, value] : saved)
        if (value) env::set(name.c_str(), *value);
}

TEST_F(DotenvTest, ParentFileIsUsedAndSetVariablesKeepTheirValue) {
    auto suffix = random::hex_token(4);
    std::string kept = "MV_KEPT_" + suffix, fresh = "MV_FRESH_" + suffix;
    env::set(kept.c_str(), "from-environment");
    // The quotes are stripped and the note after the closing quote is dropped, which leaves:
    // quoted value.
    write(root / "a" / ".env", kept + "=from-file\n" + fresh + "=\"quoted value\" # note\n");
    load_dotenv_from(root / "a" / "b");
    EXPECT_EQ(env::get(kept.c_str()).value(), "from-environment");
    EXPECT_EQ(env::get(fresh.c_str()).value(), "quoted value");
    env::unset(kept.c_str());
    env::unset(fresh.c_str());
}

// Loading is not all or nothing: the first line has set its variable when the second fails to
// parse, and the third is never applied.
TEST_F(DotenvTest, BadLineEndsLoadingAndEarlierLinesStay) {
    auto suffix = random::hex_token(4);
    std::string before = "MV_BEFORE_" + suffix, after = "MV_AFTER_" + suffix;
    write(root / ".env", before + "=1\nthis line is not a variable\n" + after + "=2\n");
    load_dotenv_from(root);
    EXPECT_EQ(env::get(before.c_str()).value(), "1");
    EXPECT_FALSE(env::get(after.c_str()).has_value());
    env::unset(before.c_str());
}

// Three outcomes are told apart: a variable, an error, and neither of them for blank and comment
// lines. "export B = two words " loses the export word and the outer spaces, double quotes turn \n
// into a line break, and F= is a variable with an empty value.
TEST(DotenvLineTest, Forms) {
    struct Case {
        const char* line;
        const char* key;
        const char* value;
        bool error;
    } cases[] = {
        {"A=1", "A", "1", false},
        {"export B = two words ", "B", "two words", false},
        {"C='single # not comment'", "C", "single # not comment", false},
        {"D=\"line\\nbreak\"", "D", "line\nbreak", false},
        {"E=plain # comment", "E", "plain", false},
        {"F=", "F", "", false},
        {"# comment", nullptr, nullptr, false},
        {"   ", nullptr, nullptr, false},
        {"no equals", nullptr, nullptr, true},
        {"1BAD=x", nullptr, nullptr, true},
        {"G=\"unterminated", nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        auto r = parse_dotenv_line(c.line);
        EXPECT_EQ(r.error.has_value(), c.error) << c.line;
        if (c.key) {
            // Ends the test when the variable is absent, since the next two checks dereference it.
            ASSERT_TRUE(r.variable.has_value()) << c.line;
            EXPECT_EQ(r.variable->first, c.key);
            EXPECT_EQ(r.variable->second, c.value);
        } else {
            EXPECT_FALSE(r.variable.has_value()) << c.line;
        }
    }
}

} // namespace
} // namespace merivane::app
