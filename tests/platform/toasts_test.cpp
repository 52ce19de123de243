// The toast center stand-in: its files are the machine's, what each object keeps is its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "platform/toasts/toasts.hpp"
#include "support/env.hpp"
#include "testing/poll.hpp"

namespace merivane::platform::toasts {
namespace toasts_cases {

namespace fs = std::filesystem;

// A runtime folder of the test's own, the process's one given back afterwards.
class ToastFiles : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = env::get("XDG_RUNTIME_DIR");
        root_ = fs::temp_directory_path() / ("merivane-toasts-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        env::set("XDG_RUNTIME_DIR", root_.string());
    }
    void TearDown() override {
        if (saved_) env::set("XDG_RUNTIME_DIR", *saved_);
        else env::unset("XDG_RUNTIME_DIR");
        fs::remove_all(root_);
    }
    fs::path root_;
    std::optional<std::string> saved_;
};

// Two applications of one process write the same history at once: every write lands whole and
// none is lost (they take turns and share no temporary file), and no temporary file is left.
TEST_F(ToastFiles, TwoCentersWritingAtOnceLeaveAReadableHistory) {
    Toasts first;
    Toasts second;
    std::atomic<int> failed{0};
    auto show_many = [&failed](Toasts& center, const std::string& group) {
        for (int i = 0; i < 40; ++i)
            if (!center.show("App", {"<toast/>", group + std::to_string(i), group}, nullptr)) ++failed;
    };
    std::thread a(show_many, std::ref(first), "a");
    std::thread b(show_many, std::ref(second), "b");
    a.join();
    b.join();
    EXPECT_EQ(failed.load(), 0);
    auto listed = first.history("App");
    ASSERT_TRUE(listed) << listed.error().render();
    EXPECT_EQ(listed->size(), 80u);
    std::set<std::string> ids;
    for (const auto& record : *listed) ids.insert(record.id);
    EXPECT_EQ(ids.size(), 80u) << "every toast has an id of its own";
    for (const auto& entry : fs::directory_iterator(MUST(stand_in::folder())))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// A failure injected in one center and the dismiss handlers of its toasts are not the other's.
TEST_F(ToastFiles, FailuresAndHandlersBelongToTheirCenter) {
    Toasts first;
    Toasts second;
    int dismissed = 0;
    ASSERT_TRUE(first.show("App", {"<toast/>", "t", "g"}, [&dismissed](const DismissedEvent&) -> Result<> {
        ++dismissed;
        return {};
    }));
    const auto id = MUST(first.history("App")).back().id;
    EXPECT_FALSE(second.dismiss(id, {0, std::nullopt}));
    second.fail_calls(1, "down");
    EXPECT_TRUE(first.history("App"));
    EXPECT_FALSE(second.history("App"));
    EXPECT_TRUE(first.dismiss(id, {0, std::nullopt}));
    EXPECT_EQ(dismissed, 1);
}

// A change of the center or of the history wakes a waiting caller once; the lock, other files and
// reads of the folder do not, and a waiting call is dropped with its center.
TEST_F(ToastFiles, ChangesOfTheCenterWakeAWaitOnce) {
    const auto folder = MUST(stand_in::folder());
    std::atomic<int> woken{0};
    auto wait_from = [&](Toasts& center) {
        const auto seen = MUST(center.center_changes());
        center.when_center_changes(seen, [&woken] { ++woken; });
        return seen;
    };
    {
        Toasts center;
        const auto first = wait_from(center);
        std::ofstream(folder / "toasts.lock") << "x";
        std::ofstream(folder / "other.json") << "{}";
        EXPECT_TRUE(center.history("App")); // takes the lock, reads the history
        ASSERT_TRUE(center.listener_access_status());
        std::ofstream(folder / "notification-center.json") << R"({"access": "allowed"})";
        ASSERT_TRUE(merivane::testing::poll_until([&] { return woken.load() == 1; }));
        const auto after_center = MUST(center.center_changes());
        EXPECT_EQ(after_center, first + 1) << "only the write of the center counted";

        // Passed already: called at once, on the caller's thread.
        center.when_center_changes(first, [&woken] { ++woken; });
        EXPECT_EQ(woken.load(), 2);

        // A toast shown rewrites the history through a rename.
        center.when_center_changes(after_center, [&woken] { ++woken; });
        ASSERT_TRUE(center.show("App", {"<toast/>", "t", "g"}, nullptr));
        ASSERT_TRUE(merivane::testing::poll_until([&] { return woken.load() == 3; }));
        EXPECT_GT(MUST(center.center_changes()), after_center);
        EXPECT_EQ(MUST(center.listener_access_status()), ListenerAccess::Allowed);

        // Left waiting when the center ends.
        wait_from(center);
    }
    EXPECT_EQ(woken.load(), 3) << "the waiting call was dropped uncalled";
    std::ofstream(folder / "notification-center.json") << R"({"access": "denied"})";
    Toasts later;
    const auto seen = wait_from(later);
    std::ofstream(folder / "notification-center.json") << R"({"access": "allowed"})";
    ASSERT_TRUE(merivane::testing::poll_until([&] { return woken.load() == 4; }));
    EXPECT_GT(MUST(later.center_changes()), seen);
    EXPECT_EQ(woken.load(), 4) << "the call left with the first center never ran";
}

// The folder named by the environment is the one watched, when it changes too.
TEST_F(ToastFiles, ChangesAreWatchedInTheFolderTheEnvironmentNames) {
    Toasts center;
    const auto seen = MUST(center.center_changes());
    const auto moved = root_ / "moved";
    fs::create_directories(moved);
    env::set("XDG_RUNTIME_DIR", moved.string());
    const auto folder = MUST(stand_in::folder());
    const auto now = MUST(center.center_changes());
    std::atomic<bool> woken{false};
    center.when_center_changes(now, [&woken] { woken = true; });
    std::ofstream(folder / "notification-center.json") << R"({"access": "allowed"})";
    ASSERT_TRUE(merivane::testing::poll_until([&] { return woken.load(); }));
    EXPECT_GE(MUST(center.center_changes()), seen + 1);
}

} // namespace toasts_cases
} // namespace merivane::platform::toasts
