/*
 * Runs the purge on a temporary folder whose files are given made-up ages. Two rules meet here:
 * the ten newest log files stay whatever their age, and of the others those older than fourteen
 * days are deleted. Ages are counted back from now_, the same instant that is passed to the purge,
 * so the time a test takes does not change the outcome.
 */
#include "app/log_purge.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/random.hpp"

namespace merivane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LogPurge : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("merivane-purge-" + random::hex_token(6));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A negative age gives the file a time after now_.
    void file(const std::string& name, std::chrono::seconds age) {
        std::ofstream(folder_ / name) << "x";
        // Set once the stream above is closed, because a later write would bring the time back to
        // the present.
        fs::last_write_time(folder_ / name, now_ - age);
    }
    std::vector<std::string> remaining() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder_)) out.push_back(e.path().filename().string());
        // A directory is listed in no particular order.
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path folder_;
    fs::file_time_type now_ = fs::file_time_type::clock::now();
    static constexpr std::chrono::seconds day{24 * 3600};
};

TEST_F(LogPurge, KeepsTheTenNewestAndDeletesOlderThanFourteenDays) {
    // The ages run from 20 to 31 days, so all twelve files are past the limit and only the ten
    // slots save any. Files 10 and 11 are the oldest and go, which makes 09 the last name left.
    for (int i = 0; i < 12; ++i) file(fmt::format("merivane_logs_{:02}.log", i), day * (20 + i));
    auto deleted = purge_old_logs_in(folder_, now_);
    ASSERT_TRUE(deleted.has_value());
    EXPECT_EQ(*deleted, 2u);
    auto left = remaining();
    ASSERT_EQ(left.size(), 10u);
    EXPECT_EQ(left.back(), "merivane_logs_09.log");
}

TEST_F(LogPurge, AgeLimitFamiliesAndFileKinds) {
    // Ten fresh files fill the always-kept slots.
    for (int i = 0; i < 10; ++i) file(fmt::format("cef_logs_new{}", i), std::chrono::seconds(i));
    // Exactly 14 days is not yet older than the limit. The notes file and the name with a capital
    // M belong to no log family, so even 400 days do not matter.
    struct Case {
        std::string name;
        std::chrono::seconds age;
        bool deleted;
    } cases[] = {
        {"merivane_logs_old", day * 15, true},
        {"cef_logs_old", day * 30, true},
        {"relaunch_old.log", day * 15, true},
        {"merivane_logs_exactly14", day * 14, false},
        {"merivane_logs_future", -day, false},
        {"notes_old.txt", day * 400, false},
        {"Merivane_logs_case", day * 400, false},
    };
    for (const auto& c : cases) file(c.name, c.age);
    fs::create_directories(folder_ / "relaunch_folder");
    // Old enough to be deleted if folders counted.
    fs::last_write_time(folder_ / "relaunch_folder", now_ - day * 100);
    // The link has a log's name and its target is 400 days old, so a purge that took links for
    // files would remove it.
    fs::create_symlink(folder_ / "notes_old.txt", folder_ / "cef_logs_link");

    auto deleted = purge_old_logs_in(folder_, now_);
    ASSERT_TRUE(deleted.has_value());
    EXPECT_EQ(*deleted, 3u);
    for (const auto& c : cases) EXPECT_EQ(!fs::exists(folder_ / c.name), c.deleted) << c.name;
    EXPECT_TRUE(fs::exists(folder_ / "relaunch_folder"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "cef_logs_link"));
}

// The error text starts with the folder's path, so the reader of a message knows which folder was
// meant.
TEST_F(LogPurge, MissingFolderIsAnErrorNamingIt) {
    auto result = purge_old_logs_in(folder_ / "absent", now_);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().render().starts_with((folder_ / "absent").string() + ": "));
}

} // namespace
} // namespace merivane::app
