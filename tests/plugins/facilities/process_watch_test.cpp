#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "platform/crash/process_dump.hpp"
#include "platform/win/desktop.hpp"
#include "platform/win/hung_windows.hpp"
#include "plugins/facilities/process_watch.hpp"
#include "facilities_fixture.hpp"

namespace merivane::facilities {
namespace {

namespace win = platform::win;
namespace crash = platform::crash;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr std::uint32_t kPid = 4120;

class ProcessWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        win::stand_in::reset();
        dumps->add_process(kPid);
        window = win::stand_in::create_window({.process = win::stand_in::kForeignProcess});
        watch = std::make_unique<ProcessWatch>(WatchConfig{.dump_dir = folder.path() / "dumps"}, dumps, hung,
                                               [this](const WatchEvent& e) { events.push_back(e); });
        watch->watch(kPid, {window});
    }
    void TearDown() override {
        win::stand_in::reset();
    }
    // Checks every 5 s from `from` to `to` (inclusive) on the fake clock.
    void run(WatchClock::duration from, WatchClock::duration to) {
        for (auto t = from; t <= to; t += seconds(5)) watch->check(start + t);
    }
    std::size_t dumps_written() const {
        return std::count_if(events.begin(), events.end(), [](const WatchEvent& e) { return e.kind == WatchEvent::Kind::DumpWritten; });
    }

    testing::ScratchFolder folder{"watch"};
    std::shared_ptr<crash::ProcessDumps> dumps = std::make_shared<crash::ProcessDumps>();
    std::shared_ptr<win::HungWindows> hung = std::make_shared<win::HungWindows>();
    win::Hwnd window = 0;
    std::unique_ptr<ProcessWatch> watch;
    std::vector<WatchEvent> events;
    const WatchClock::time_point start{};
};

TEST_F(ProcessWatchTest, AHangIsDumpedAfterTenSecondsAndThenEveryFiveMinutes) {
    hung->set_hung(window, true);
    run(seconds(0), seconds(5));
    EXPECT_EQ(dumps_written(), 0u);
    run(seconds(10), seconds(10));
    EXPECT_EQ(dumps_written(), 1u);
    run(seconds(15), minutes(20) - seconds(5));
    EXPECT_EQ(dumps_written(), 4u); // 10 s, 5 min 10 s, 10 min 10 s, 15 min 10 s
    const auto recorded = dumps->recorded_dumps();
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(recorded[0].pid, kPid);
    EXPECT_TRUE(recorded[0].path.filename().string().starts_with("4120_"));
}

TEST_F(ProcessWatchTest, ARecoveryOrAHiddenWindowResetsTheHang) {
    hung->set_hung(window, true);
    run(seconds(0), seconds(5));
    hung->set_hung(window, false);
    run(seconds(10), seconds(10)); // answered again before the threshold
    hung->set_hung(window, true);
    run(seconds(15), seconds(20));
    EXPECT_EQ(dumps_written(), 0u);
    win::show_window(window, win::kSwHide);
    run(seconds(25), minutes(1));
    EXPECT_EQ(dumps_written(), 0u);
}

TEST_F(ProcessWatchTest, FailuresAreReportedAndStillWaitTheCooldown) {
    dumps->hold_dbghelp_lock(true);
    hung->set_hung(window, true);
    run(seconds(0), minutes(1));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, WatchEvent::Kind::DumpFailed);
    EXPECT_EQ(events[0].detail, "DbgHelp mutex lock timeout");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "dumps") &&
                 !std::filesystem::is_empty(folder.path() / "dumps"));

    auto own = dumps->write(static_cast<std::uint32_t>(::getpid()), folder.path() / "own.dmp", 0);
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error().message, "Can't dump own process");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "own.dmp"));
}

TEST_F(ProcessWatchTest, UnwatchExitAndStopEndTheWatch) {
    watch->unwatch(kPid);
    EXPECT_EQ(watch->watched(), 1u);
    EXPECT_TRUE(watch->check(start));
    EXPECT_EQ(watch->watched(), 0u);
    watch->watch(kPid, {window});
    watch->process_exited(kPid, 3);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].exit_code, 3u);
    watch->watch(kPid, {window});
    watch->stop_all();
    EXPECT_EQ(watch->watched(), 0u);
    EXPECT_FALSE(watch->check(start + seconds(5)));
    EXPECT_FALSE(watch->check(start + seconds(10)));
}

TEST(DumpFolder, TheFiveNewestDumpsStayAndOtherFilesAreUntouched) {
    testing::ScratchFolder folder("prune");
    const auto base = std::filesystem::file_time_type::clock::now();
    for (int i = 0; i < 7; ++i) {
        auto file = folder.write("d" + std::to_string(i) + (i == 3 ? ".DMP" : ".dmp"), "x");
        std::filesystem::last_write_time(file, base - std::chrono::hours(10 - i));
    }
    folder.write("notes.txt", "x");
    prune_old_dumps(folder.path(), 5);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(std::filesystem::exists(folder.path() / ("d" + std::to_string(i) + (i == 3 ? ".DMP" : ".dmp"))), i >= 2) << i;
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "notes.txt"));
    EXPECT_EQ(dump_directory(std::filesystem::path("/data")), std::filesystem::path("/data/dumps"));
    const char* had = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> saved = had ? std::optional<std::string>(had) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(dump_directory(std::nullopt), std::filesystem::path("/run/user/1000/merivane-dumps"));
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(dump_directory(std::nullopt),
              std::filesystem::temp_directory_path() / ("merivane-dumps-" + std::to_string(::getuid())));
    if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
}

} // namespace
} // namespace merivane::facilities
