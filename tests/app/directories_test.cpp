/*
 * Checks where the program keeps its folders, which environment variables move them, which ids may
 * become folder names, and what permissions the folders get. Every test runs below a temporary
 * root of its own, with XDG_DATA_HOME pointing into it, and the fixture restores the environment
 * afterwards. Many of the path functions create the folder they return, so the tests look at the
 * disk as well as at the returned path.
 */
#include "app/directories.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/env.hpp"
#include "support/random.hpp"

namespace merivane::app {
namespace {

namespace fs = std::filesystem;

class Directories : public ::testing::Test {
protected:
    void SetUp() override {
        // The random suffix keeps tests that run at the same time out of each other's folders.
        root_ = fs::temp_directory_path() / ("merivane-dirs-" + random::hex_token(6));
        fs::create_directories(root_);
        // HOME and XDG_CONFIG_HOME are saved too, although SetUp leaves them alone, because the
        // roaming folder test changes them.
        for (const char* name : {"APP_DATA_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME"}) saved_.emplace_back(name, env::get(name));
        env::set("XDG_DATA_HOME", (root_ / "xdg").string());
        // Would otherwise take precedence over the XDG folder set above and lead the tests out of
        // the temporary root.
        env::unset("APP_DATA_DIR");
    }
    void TearDown() override {
        for (auto& [name, value] : saved_) {
            // A variable that was absent is removed again, so later tests do not find an empty one
            // in its place.
            if (value)
                env::set(name, *value);
            else
                env::unset(name);
        }
        fs::remove_all(root_);
    }
    fs::path root_;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// APP_DATA_DIR is used as the root as it stands, while below XDG_DATA_HOME the application's own
// folder name is added.
TEST_F(Directories, DataRootFollowsXdgThenAppDataDir) {
    auto xdg_root = root_ / "xdg" / "com.merivane.merivane";
    EXPECT_EQ(*root_path(), xdg_root);
    EXPECT_EQ(*logs_path(), xdg_root / "logs");
    EXPECT_TRUE(fs::is_directory(xdg_root / "logs"));

    env::set("APP_DATA_DIR", (root_ / "custom").string());
    EXPECT_EQ(*logs_path(), root_ / "custom" / "logs");
    EXPECT_EQ(*user_data_path(), root_ / "custom" / "User Data");
    // Only the data root honours APP_DATA_DIR.
    EXPECT_EQ(*favicons_path(), xdg_root / "favicons");
    EXPECT_EQ(*context_path("ctx-1"), xdg_root / "ctx-1");

    // An empty APP_DATA_DIR counts as not set, so the root falls back to the XDG folder.
    env::set("APP_DATA_DIR", "");
    EXPECT_EQ(*root_path(), xdg_root);
}

TEST_F(Directories, RoamingFolderFollowsXdgConfigThenHomeAndIsNotCreated) {
    env::set("XDG_CONFIG_HOME", (root_ / "cfg").string());
    EXPECT_EQ(roaming_folder(), root_ / "cfg" / "com.merivane.merivane");
    // Only the path is worked out; asking for the roaming folder must leave the disk untouched.
    EXPECT_FALSE(fs::exists(root_ / "cfg"));
    // Empty is treated like unset here as well, which brings in HOME with ".config" below it.
    env::set("XDG_CONFIG_HOME", "");
    env::set("HOME", (root_ / "home").string());
    EXPECT_EQ(roaming_folder(), root_ / "home" / ".config" / "com.merivane.merivane");
    env::unset("HOME");
    env::unset("XDG_CONFIG_HOME");
    // With neither variable there is no base to build on, and the result is an empty path, not an
    // error.
    EXPECT_EQ(roaming_folder(), fs::path());
}

// Letters, digits, underscore and hyphen pass, as in abc_DEF-123; dots, slashes, quotes and
// control characters do not. The message quotes the id with escapes, so a\b appears with its
// backslash doubled and a tab as \t.
TEST_F(Directories, RejectsUnsafeIdsBeforeTouchingFolders) {
    struct Case {
        std::string_view id;
        const char* error; // nullptr: accepted
    } cases[] = {
        {"abc_DEF-123", nullptr},
        {"", "invalid context id: \"\""}, // the empty id would name the data folder itself
        {"a.b", "invalid context id: \"a.b\""},
        {"..", "invalid context id: \"..\""},
        {"a\\b", "invalid context id: \"a\\\\b\""},
        {"a/b", "invalid context id: \"a/b\""},
        {"q\"x", "invalid context id: \"q\\\"x\""},
        {"tab\tx", "invalid context id: \"tab\\tx\""},
    };
    for (const auto& c : cases) {
        auto path = context_path(c.id);
        if (c.error) {
            ASSERT_FALSE(path.has_value()) << c.id;
            EXPECT_EQ(path.error().render(), c.error);
        } else {
            EXPECT_TRUE(path.has_value()) << c.id;
        }
    }
    auto profile = profile_path("x/../../etc");
    ASSERT_FALSE(profile.has_value());
    EXPECT_EQ(profile.error().render(), "invalid profile id: \"x/../../etc\"");
    EXPECT_EQ(profile_path("").error().render(), "invalid profile id: \"\"");
    // The refused profile ids must not have created the folder on the way to their errors.
    EXPECT_FALSE(fs::exists(root_ / "xdg" / "com.merivane.merivane" / "User Data"));
}

TEST_F(Directories, CreationFailureNamesTheOperationAndPath) {
    fs::create_directories(root_ / "blocked");
    // A plain file in the folder's place makes creation fail whatever rights the test runs with,
    // which a permission change would not do for root.
    std::ofstream(root_ / "blocked" / "logs") << "a file where the folder should be";
    env::set("APP_DATA_DIR", (root_ / "blocked").string());
    auto logs = logs_path();
    ASSERT_FALSE(logs.has_value());
    // Only the start of the message is fixed; the reason after the last colon is left open.
    EXPECT_TRUE(logs.error().render().starts_with("logs_path: failed to create " + (root_ / "blocked" / "logs").string() + ": "))
        << logs.error().render();
}

// The mask keeps the setuid, setgid and sticky bits, so equality with 0700 rules those out too. A
// failed stat gives 0, which matches none of the expected modes, so a missing folder fails the
// check.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The data root and the logs folder are the user's alone: made 0700, and the application's own
// folders narrowed to 0700 when an earlier run left them open to others.
TEST_F(Directories, DataRootAndLogsArePrivateToTheUser) {
    // Fixes the default folder mode at 0777 without 022, which is 0755, whatever umask the test
    // was started with. The check on the folder above the root depends on it.
    const mode_t saved_umask = ::umask(022);
    auto xdg_root = root_ / "xdg" / "com.merivane.merivane";
    ASSERT_TRUE(logs_path().has_value());
    EXPECT_EQ(mode_of(xdg_root), 0700u);
    EXPECT_EQ(mode_of(xdg_root / "logs"), 0700u);
    EXPECT_EQ(mode_of(root_ / "xdg"), 0755u) << "the folders above the root keep the default mode";

    // Opens both folders up as if left so by an earlier run. The next call for any path below the
    // root, here user_data_path, narrows the root; the logs folder is checked after its own call.
    fs::permissions(xdg_root, fs::perms(0755));
    fs::permissions(xdg_root / "logs", fs::perms(0755));
    ASSERT_TRUE(user_data_path().has_value());
    EXPECT_EQ(mode_of(xdg_root), 0700u);
    ASSERT_TRUE(logs_path().has_value());
    EXPECT_EQ(mode_of(xdg_root / "logs"), 0700u);

    // A root named by APP_DATA_DIR is made private when the program creates it...
    env::set("APP_DATA_DIR", (root_ / "fresh" / "data").string());
    ASSERT_TRUE(logs_path().has_value());
    EXPECT_EQ(mode_of(root_ / "fresh" / "data"), 0700u);
    EXPECT_EQ(mode_of(root_ / "fresh" / "data" / "logs"), 0700u);
    // ...and one that exists keeps its mode: it may be any folder the user chose.
    fs::create_directories(root_ / "chosen");
    fs::permissions(root_ / "chosen", fs::perms(0755));
    env::set("APP_DATA_DIR", (root_ / "chosen").string());
    ASSERT_TRUE(logs_path().has_value());
    EXPECT_EQ(mode_of(root_ / "chosen"), 0755u);
    // The logs folder belongs to the program even inside a folder the user chose, so it is private
    // although its parent stays at 0755.
    EXPECT_EQ(mode_of(root_ / "chosen" / "logs"), 0700u);
    ::umask(saved_umask);
}

// The context's own folder does not exist beforehand, so one call has to create both levels.
TEST_F(Directories, ContextDownloadsAreCreatedBelowTheContext) {
    auto downloads = context_downloads_path("ctx");
    ASSERT_TRUE(downloads.has_value());
    EXPECT_EQ(*downloads, root_ / "xdg" / "com.merivane.merivane" / "ctx" / "Downloads");
    EXPECT_TRUE(fs::is_directory(*downloads));
}

} // namespace
} // namespace merivane::app
