#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "platform/crash/process_dump.hpp"
#include "platform/win/desktop.hpp"
#include "platform/win/hung_windows.hpp"
#include "plugins/facilities/process_watch.hpp"
#include "facilities_fixture.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"
#include "testing/threads.hpp"

#include <mutex>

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
    EXPECT_EQ(own.error().render(), "Can't dump own process");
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

// The application's slot ticks its watch on a thread of its own; each outcome is logged twice, as
// the check and as the event (4120 is 1018 in hexadecimal).
TEST_F(ProcessWatchTest, TheSlotPollsItsWatchAndLogsEveryOutcome) {
    merivane::testing::LogCapture log;
    std::mutex seen_mutex;
    std::vector<WatchEvent::Kind> seen;
    const auto kinds = [&] {
        std::lock_guard lock(seen_mutex);
        return seen;
    };
    {
        ProcessWatchSlot slot;
        hung->set_hung(window, true);
        auto polled = slot.watch([&] {
            return std::make_shared<ProcessWatch>(
                WatchConfig{.dump_dir = folder.path() / "polled",
                            .poll_interval = std::chrono::milliseconds(5),
                            .hang_threshold = seconds(0),
                            .dump_cooldown = seconds(0)},
                dumps, hung, [&](const WatchEvent& e) {
                    std::lock_guard lock(seen_mutex);
                    seen.push_back(e.kind);
                });
        });
        EXPECT_EQ(slot.watch([] { return std::shared_ptr<ProcessWatch>(); }), polled) << "made once";
        polled->watch(kPid, {window});
        ASSERT_TRUE(merivane::testing::poll_until([&] { return !kinds().empty(); })) << "the watch never polled";
        EXPECT_EQ(kinds().front(), WatchEvent::Kind::DumpWritten);
        EXPECT_TRUE(log.contains("info watchproc: дамп pid=1018 записан в " + (folder.path() / "polled").string()));
        EXPECT_TRUE(log.contains("warning watchproc: приложение pid=1018 не отвечает, дамп: " + (folder.path() / "polled").string()));

        dumps->hold_dbghelp_lock(true);
        ASSERT_TRUE(merivane::testing::poll_until([&] { return kinds().back() == WatchEvent::Kind::DumpFailed; }));
        EXPECT_TRUE(log.contains("error watchproc: не удалось снять дамп pid=1018: DbgHelp mutex lock timeout"));
        EXPECT_TRUE(log.contains("error watchproc: дамп pid=1018 не снят: DbgHelp mutex lock timeout"));
        EXPECT_EQ(merivane::testing::threads_named("process-watch"), 1u);
        slot.stop_all();
        EXPECT_TRUE(merivane::testing::poll_until([] { return merivane::testing::threads_named("process-watch") == 0u; }));
        EXPECT_TRUE(log.contains("debug watchproc: наблюдение остановлено"));
        EXPECT_EQ(polled->watched(), 0u);
    }
    // A slot that goes while its watch still runs ends the poll thread too.
    {
        ProcessWatchSlot slot;
        slot.watch([&] { return std::make_shared<ProcessWatch>(WatchConfig{.dump_dir = folder.path() / "other"}, dumps, hung, nullptr); });
        EXPECT_TRUE(merivane::testing::poll_until([] { return merivane::testing::threads_named("process-watch") == 1u; }));
    }
    // The slot joined its thread; the kernel may list the ended thread a moment longer.
    EXPECT_TRUE(merivane::testing::poll_until([] { return merivane::testing::threads_named("process-watch") == 0u; }));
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
