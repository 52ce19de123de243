#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <spdlog/spdlog.h>

#include "platform/win/desktop.hpp"
#include "platform/win/thread_messages.hpp"
#include "plugins/facilities/native_runtime.hpp"
#include "testing/log_capture.hpp"

namespace merivane::facilities {
namespace {

namespace win = platform::win;

constexpr std::uint32_t kOverlapped = 0x00CF0000;
constexpr std::uint32_t kWindowEdge = 0x100;

class NativeRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { win::stand_in::reset(); }
    void TearDown() override {
        runtime.reset();
        win::stand_in::reset();
    }
    NativeRuntimeExit exit_hooks() {
        return {.forget_managed_windows = [this] { ++forgotten; }, .stop_process_watch = [this] { ++watch_stops; }};
    }
    static std::string hex(win::Hwnd window) { return fmt::format("{:x}", window); }

    std::shared_ptr<win::ThreadMessages> messages = std::make_shared<win::ThreadMessages>();
    NativeRuntime runtime{messages};
    int forgotten = 0;
    int watch_stops = 0;
};

TEST_F(NativeRuntimeTest, ExitWithTheRuntimeNeverStartedLogsNothingAndTouchesNoWindow) {
    const auto window = win::stand_in::create_window({});
    const auto positions = win::stand_in::set_window_pos_calls();
    ::merivane::testing::LogCapture log;
    runtime.shutdown(exit_hooks());
    EXPECT_EQ(runtime.state(), NativeRuntimeState::NotStarted);
    EXPECT_FALSE(log.contains("Window event runtime"));
    EXPECT_FALSE(log.contains("Restoring managed native windows"));
    EXPECT_EQ(win::stand_in::set_window_pos_calls(), positions);
    EXPECT_EQ(forgotten, 0);
    EXPECT_EQ(watch_stops, 0);
    EXPECT_TRUE(win::is_window(window));
}

struct IdleStateCase {
    const char* name;
    NativeRuntimeState state;
    const char* failure;
    const char* warning; // nullptr: no line
};
void PrintTo(const IdleStateCase& c, std::ostream* os) { *os << c.name; }

class NativeRuntimeIdleStates : public NativeRuntimeTest, public ::testing::WithParamInterface<IdleStateCase> {};

TEST_P(NativeRuntimeIdleStates, ExitKeepsTheStateAndStillEmptiesTheTables) {
    const auto& c = GetParam();
    runtime.set_state(c.state, c.failure);
    runtime.fill_tables(win::stand_in::create_window({}), "app-1");
    ::merivane::testing::LogCapture log;
    runtime.shutdown(exit_hooks());
    EXPECT_EQ(runtime.state(), c.state);
    if (c.warning)
        EXPECT_TRUE(log.contains(c.warning)) << c.warning;
    else
        EXPECT_FALSE(log.contains("Window event runtime"));
    EXPECT_FALSE(log.contains("Window event runtime stopped"));
    EXPECT_EQ(forgotten, 0);
    // Only the lookup tables are emptied here: the loop's queue, pending list and application
    // registry belong to a running runtime's stop.
    EXPECT_EQ(runtime.table_entries(), 2u);
}

std::vector<NativeRuntimeIdleStates::ParamType> native_runtime_idle_states_states() {
    return {IdleStateCase{"stopped", NativeRuntimeState::Stopped, "", nullptr},
            IdleStateCase{"starting", NativeRuntimeState::Starting, "",
                          "warning Window event runtime transition is already in progress"},
            IdleStateCase{"stopping", NativeRuntimeState::Stopping, "",
                          "warning Window event runtime transition is already in progress"},
            IdleStateCase{"failed", NativeRuntimeState::Failed, "loop died",
                          "warning Window event runtime is already failed: loop died"}};
}
INSTANTIATE_TEST_SUITE_P(States, NativeRuntimeIdleStates, ::testing::ValuesIn(native_runtime_idle_states_states()),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NativeRuntimeTest, ARunningRuntimeStopsItsThreadsAndEmptiesEverything) {
    ASSERT_TRUE(runtime.start());
    EXPECT_EQ(runtime.state(), NativeRuntimeState::Running);
    EXPECT_FALSE(runtime.start()) << "a second start is refused";
    runtime.fill_tables(win::stand_in::create_window({}), "app-1");
    ::merivane::testing::LogCapture log;
    runtime.shutdown(exit_hooks());
    EXPECT_EQ(runtime.state(), NativeRuntimeState::Stopped);
    EXPECT_TRUE(log.contains("info Window event runtime stopped"));
    EXPECT_FALSE(log.contains("panicked"));
    EXPECT_FALSE(log.contains("Unexpected window event runtime state"));
    EXPECT_EQ(forgotten, 1);
    EXPECT_EQ(watch_stops, 1);
    EXPECT_EQ(runtime.table_entries(), 0u);
    // Stopped is idle: the runtime may start again.
    EXPECT_TRUE(runtime.start());
}

TEST_F(NativeRuntimeTest, AQuitThatCannotBePostedKeepsTheRuntimeRunningButWindowsAreStillRestored) {
    ASSERT_TRUE(runtime.start());
    const auto window = win::stand_in::create_window({.ex_style = static_cast<std::int32_t>(win::kWsExToolWindow)});
    runtime.record_managed_window(window, {.app_id = "app-1"});
    runtime.fill_tables(window, "app-1");
    messages->fail_thread_posts(1);
    ::merivane::testing::LogCapture log;
    runtime.shutdown(exit_hooks());
    EXPECT_TRUE(log.contains("error Window event runtime shutdown aborted: Fail post WM_QUIT to window event loop: "
                             "Access is denied. (os error 5)"));
    EXPECT_EQ(runtime.state(), NativeRuntimeState::Running);
    EXPECT_FALSE(log.contains("Window event runtime stopped"));
    EXPECT_EQ(forgotten, 0);
    EXPECT_EQ(watch_stops, 0);
    EXPECT_TRUE(log.contains("info Restoring managed native windows before app exit, count: 1"));
    EXPECT_FALSE(win::get_window_long(window, win::kGwlExStyle) & static_cast<std::int32_t>(win::kWsExToolWindow));
    EXPECT_EQ(runtime.managed_window_records(), 0u);
}

TEST_F(NativeRuntimeTest, ThreadsThatEndByAFaultAreLoggedAndTheStopGoesOn) {
    ASSERT_TRUE(runtime.start({.loop_throws_at_quit = true, .worker_throws_at_stop = true}));
    ::merivane::testing::LogCapture log;
    runtime.shutdown(exit_hooks());
    EXPECT_TRUE(log.contains("error Window event loop thread panicked during shutdown"));
    EXPECT_TRUE(log.contains("error Native window event worker panicked during shutdown"));
    EXPECT_EQ(runtime.state(), NativeRuntimeState::Stopped);
    EXPECT_EQ(forgotten, 1);
    EXPECT_EQ(watch_stops, 1);
}

TEST_F(NativeRuntimeTest, ExitRestoresEachRecordedWindowAndLogsTheOnesThatFail) {
    const auto kept = win::stand_in::create_window({});
    const auto gone = win::stand_in::create_window({});
    runtime.record_managed_window(kept, {.app_id = "a"});
    runtime.record_managed_window(gone, {.app_id = "b"});
    runtime.save_window_style(gone, {.style = 0x10000000});
    win::stand_in::destroy_window(gone);
    ::merivane::testing::LogCapture log;
    runtime.shutdown(exit_hooks());
    EXPECT_TRUE(log.contains("info Restoring managed native windows before app exit, count: 2"));
    EXPECT_TRUE(log.contains("error Could not restore managed native window on exit, hwnd=" + hex(gone) +
                             ", error=Fail restore window style, hwnd: " + hex(gone) +
                             ", error: Invalid window handle. (os error 1400)"));
    EXPECT_EQ(static_cast<std::uint32_t>(win::get_window_long(kept, win::kGwlStyle)) & kOverlapped, kOverlapped);
    EXPECT_EQ(runtime.managed_window_records(), 0u);
    EXPECT_TRUE(runtime.saved_window_style(gone)) << "a failed restore keeps its saved entry";
}

TEST_F(NativeRuntimeTest, AWindowWithoutASavedEntryGetsANormalFrameAndATaskbarButton) {
    const auto window = win::stand_in::create_window(
        {.ex_style = static_cast<std::int32_t>(win::kWsExToolWindow | win::kWsExTopmost)});
    win::show_window(window, win::kSwMinimize);
    ASSERT_TRUE(win::is_iconic(window));
    ASSERT_TRUE(runtime.restore_window_style(window));
    const auto style = static_cast<std::uint32_t>(win::get_window_long(window, win::kGwlStyle));
    const auto ex = static_cast<std::uint32_t>(win::get_window_long(window, win::kGwlExStyle));
    EXPECT_EQ(style & kOverlapped, kOverlapped);
    EXPECT_EQ(ex & win::kWsExToolWindow, 0u);
    EXPECT_EQ(ex & (win::kWsExAppWindow | kWindowEdge), win::kWsExAppWindow | kWindowEdge);
    EXPECT_FALSE(win::is_iconic(window));
    EXPECT_TRUE(win::is_window_visible(window));
    EXPECT_FALSE(win::stand_in::layered_attributes(window));
}

TEST_F(NativeRuntimeTest, ASavedLayeredLookComesBackAndItsEntryGoes) {
    const auto window = win::stand_in::create_window({});
    const SavedWindowStyle saved{.style = 0x00C00000,
                                 .ex_style = win::kWsExLayered,
                                 .layered = true,
                                 .alpha = 200,
                                 .colour_key = 0x00FF00FF,
                                 .layered_flags = 3};
    runtime.save_window_style(window, saved);
    ASSERT_TRUE(runtime.restore_window_style(window));
    EXPECT_EQ(static_cast<std::uint32_t>(win::get_window_long(window, win::kGwlExStyle)), win::kWsExLayered);
    EXPECT_EQ(static_cast<std::uint32_t>(win::get_window_long(window, win::kGwlStyle)) & 0x00CF0000u, 0x00C00000u);
    EXPECT_EQ(win::stand_in::layered_attributes(window), (win::stand_in::LayeredAttributes{0x00FF00FF, 200, 3}));
    EXPECT_FALSE(runtime.saved_window_style(window));
}

TEST_F(NativeRuntimeTest, ALayeredLookThatCannotBeAppliedFailsAndKeepsItsEntry) {
    const auto window = win::stand_in::create_window({});
    // Saved as layered, but without the layered extended style the attributes are refused.
    runtime.save_window_style(window, {.style = 0, .ex_style = 0, .layered = true, .alpha = 10});
    auto restored = runtime.restore_window_style(window);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().render(), "Fail restore layered window attributes, hwnd: " + hex(window) +
                                    ", error: Unknown error (os error 87)");
    EXPECT_TRUE(runtime.saved_window_style(window));
}

// A window that minimises itself again whenever it is restored.
win::LResult stays_minimised(win::Hwnd window, std::uint32_t message, win::WParam wparam, win::LParam lparam,
                             std::uintptr_t, std::uintptr_t) {
    if (message == win::kWmSize && wparam == win::kSizeRestored) win::show_window(window, win::kSwMinimize);
    return win::def_subclass_proc(window, message, wparam, lparam);
}

TEST_F(NativeRuntimeTest, AWindowThatStaysMinimisedFailsAndKeepsItsEntry) {
    const auto window = win::stand_in::create_window({});
    runtime.save_window_style(window, {.style = 0x00CF0000, .ex_style = win::kWsExAppWindow});
    win::show_window(window, win::kSwMinimize);
    ASSERT_TRUE(win::set_window_subclass(window, &stays_minimised, 1, 0));
    auto restored = runtime.restore_window_style(window);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().render(), "Window remained minimized after style restore, hwnd: " + hex(window));
    EXPECT_TRUE(runtime.saved_window_style(window));
}

TEST(NativeWindowThreadQueues, PostsReachTheOwningThreadAndUnknownThreadsAreRefused) {
    win::ThreadMessages messages;
    EXPECT_FALSE(messages.post_thread_message(0x7fffffff, win::kWmQuit, 0, 0));
    EXPECT_EQ(win::get_last_error(), win::kErrorInvalidThreadId);
    std::promise<std::uint32_t> id;
    std::atomic<int> seen{0};
    std::thread owner([&] {
        id.set_value(messages.open_thread_queue());
        while (auto m = messages.get_message()) seen += static_cast<int>(m->wparam);
        messages.close_thread_queue();
    });
    const auto thread = id.get_future().get();
    EXPECT_TRUE(messages.post_thread_message(thread, 0x400, 5, 0));
    EXPECT_TRUE(messages.post_thread_message(thread, 0x400, 7, 0));
    EXPECT_TRUE(messages.post_thread_message(thread, win::kWmQuit, 0, 0));
    owner.join();
    EXPECT_EQ(seen.load(), 12);
    EXPECT_FALSE(messages.post_thread_message(thread, win::kWmQuit, 0, 0)) << "the queue went with its loop";
}

} // namespace
} // namespace merivane::facilities
