/*
 * Runs chromium_traversable_parents on a temporary tree, closed/data/User Data/default, and reads
 * back the modes and groups it leaves. With the parent closed to the account the call has to fail
 * and name that parent. With the parent open, the folders from the data root down get the
 * account's group.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/engine/chromium/chromium_process.hpp"
#include "support/random.hpp"

// Handing the engine account its folders opens the data root to it, and no folder above.
namespace merivane::platform::engine::chromium {
namespace {

namespace fs = std::filesystem;

class EngineFolders : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns before `top` is set, and TearDown still runs, which is why it tests for
        // an empty path before deleting.
        if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's group needs root";
        top = fs::temp_directory_path() / ("mv-engine-folders-" + random::hex_token(6));
        parent = top / "closed";
        data_root = parent / "data";
        profile = data_root / "User Data" / "default";
        fs::create_directories(profile);
    }
    void TearDown() override {
        std::error_code ec;
        if (!top.empty()) fs::remove_all(top, ec);
    }
    static struct stat info(const fs::path& p) {
        // Zeroed first, so a path that cannot be read gives mode 0, which matches none of the
        // modes expected here.
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st;
    }
    fs::path top, parent, data_root, profile;
    // An account of its own group, as the engine's is.
    const process::RunAs account{.uid = 54321, .gid = 54321};
};

TEST_F(EngineFolders, AParentClosedToTheAccountIsNamedAndNeverChanged) {
    const gid_t adm = 4;
    // With group 4 and mode 0750 the account, 54321 in both ids, is neither owner nor group
    // member. It falls to the last digit, 0, and cannot pass through.
    ASSERT_EQ(::chown(parent.c_str(), 0, adm), 0);
    ASSERT_EQ(::chmod(parent.c_str(), 0750), 0);
    ASSERT_EQ(::chmod(data_root.c_str(), 0700), 0);
    auto reached = chromium_traversable_parents(profile, data_root, account);
    ASSERT_FALSE(reached.has_value());
    EXPECT_NE(reached.error().render().find(parent.string()), std::string::npos) << reached.error().render();
    const auto st = info(parent);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << "the user's folder keeps its mode";
    EXPECT_EQ(st.st_gid, adm) << "and its group";
}

TEST_F(EngineFolders, TheDataRootAndWhatIsBeneathOpenToTheEnginesGroupOnly) {
    ASSERT_EQ(::chmod(parent.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(data_root.c_str(), 0700), 0);
    ASSERT_EQ(::chmod((data_root / "User Data").c_str(), 0700), 0);
    auto reached = chromium_traversable_parents(profile, data_root, account);
    ASSERT_TRUE(reached.has_value()) << reached.error().render();
    for (const auto& folder : {data_root, data_root / "User Data"}) {
        const auto st = info(folder);
        // Going from 0700 to 0710 adds the search bit alone for the group: the engine can pass
        // through the folder but not list it.
        EXPECT_EQ(st.st_mode & 07777, 0710u) << folder;
        EXPECT_EQ(st.st_gid, *account.gid) << folder;
    }
    EXPECT_EQ(info(parent).st_mode & 07777, 0755u);
    EXPECT_EQ(info(parent).st_gid, 0u);
}

} // namespace
} // namespace merivane::platform::engine::chromium
