#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "plugins/browser/profile_folders.hpp"
#include "support/random.hpp"

// Profile folders are "<root>/<id>"; the former layout's folders move there once, nothing lost.
namespace merivane::browser {
namespace {

namespace fs = std::filesystem;

struct ProfileIdCase {
    std::string id;
    std::string failure; // empty: accepted
};

void PrintTo(const ProfileIdCase& c, std::ostream* os) { *os << '"' << c.id << '"'; }

class ProfileFolderIds : public ::testing::TestWithParam<ProfileIdCase> {};

TEST_P(ProfileFolderIds, PlainIdsNameTheirFolderOthersAreRefused) {
    const fs::path root = "/data/User Data";
    auto folder = profile_folder(root, GetParam().id);
    if (GetParam().failure.empty()) {
        ASSERT_TRUE(folder.has_value()) << folder.error().render();
        EXPECT_EQ(*folder, root / GetParam().id);
    } else {
        ASSERT_FALSE(folder.has_value());
        EXPECT_EQ(folder.error().render(), GetParam().failure);
    }
}

INSTANTIATE_TEST_SUITE_P(Ids, ProfileFolderIds,
                         ::testing::Values(ProfileIdCase{"default", ""}, ProfileIdCase{"messenger-user", ""},
                                           ProfileIdCase{"A_9-z", ""},
                                           ProfileIdCase{"../x", "invalid profile id: \"../x\""},
                                           ProfileIdCase{"a b", "invalid profile id: \"a b\""},
                                           ProfileIdCase{"", "invalid profile id: \"\""},
                                           ProfileIdCase{"Engine", "invalid profile id: \"Engine\""},
                                           ProfileIdCase{"Profiles", "invalid profile id: \"Profiles\""}));

class FormerProfileFolders : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("mv-profiles-" + random::hex_token(6));
        fs::create_directories(root / "Profiles");
    }
    void TearDown() override { fs::remove_all(root); }
    void former(const std::string& name, const std::string& content) {
        fs::create_directories(root / "Profiles" / name / "Default");
        std::ofstream(root / "Profiles" / name / "Default" / "Cookies") << content;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path root;
};

TEST_F(FormerProfileFolders, MoveOnceToTheirIdsFolderKeepingTheirData) {
    former("default", "cookies of default");
    former("x6162", "cookies of ab"); // "ab" is plain: a folder named so was never hex
    former("x612062", "cookies of 'a b'"); // hex of an id refused now: it stays
    former("taken", "older");
    fs::create_directories(root / "taken");
    std::ofstream(root / "taken" / "mine") << "newer";
    move_former_profile_folders(root);
    EXPECT_EQ(read(root / "default" / "Default" / "Cookies"), "cookies of default");
    EXPECT_EQ(read(root / "x6162" / "Default" / "Cookies"), "cookies of ab");
    EXPECT_EQ(read(root / "Profiles" / "x612062" / "Default" / "Cookies"), "cookies of 'a b'");
    EXPECT_EQ(read(root / "Profiles" / "taken" / "Default" / "Cookies"), "older") << "a taken place is never replaced";
    EXPECT_EQ(read(root / "taken" / "mine"), "newer");
    EXPECT_FALSE(fs::exists(root / "Profiles" / "default"));

    // Once moved, a second start changes nothing; an empty former folder goes.
    move_former_profile_folders(root);
    EXPECT_EQ(read(root / "default" / "Default" / "Cookies"), "cookies of default");
    fs::remove_all(root / "Profiles" / "x612062");
    fs::remove_all(root / "Profiles" / "taken");
    move_former_profile_folders(root);
    EXPECT_FALSE(fs::exists(root / "Profiles"));
}

TEST_F(FormerProfileFolders, AHexEncodedLongIdMovesUnderItsId) {
    const std::string id(70, 'q'); // plain but past the former 64-character limit
    std::string hex = "x";
    for (char c : id) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
    former(hex, "long");
    move_former_profile_folders(root);
    EXPECT_EQ(read(root / id / "Default" / "Cookies"), "long");
}

} // namespace
} // namespace merivane::browser
