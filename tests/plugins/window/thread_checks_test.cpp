#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "plugins/window/activity/activity.hpp"
#include "plugins/window/attach_window/attach_window.hpp"
#include "plugins/window/decoration/backdrop.hpp"
#include "plugins/window/decoration/corner_mask.hpp"
#include "plugins/window/focus_restore/focus_restore.hpp"
#include "plugins/window/foreground/foreground.hpp"
#include "plugins/window/persisted_state.hpp"
#include "plugins/window/zorder/zorder.hpp"
#include "testing/log_capture.hpp"
#include "testing/off_thread.hpp"
#include "window_fixture.hpp"

namespace merivane::window {
namespace {

using merivane::testing::off_thread_message;
using merivane::testing::panic_on_other_thread;

// The window group's main-thread operations, each once it has been used on the test's thread.
class WindowMainThread : public testing::WindowGroupTest {
public:
    void SetUp() override {
        WindowGroupTest::SetUp();
        main = make_window("main");
        zorder_init(g, "main", main);
    }

    platform::win::Hwnd main = 0;
    FocusRestore focus;
};

TEST_F(WindowMainThread, OperationsPanicOffTheThreadThatUsedThemFirst) {
    const platform::win::Hwnd popup = make_window("popup");
    focus.install(main);
    folding->start_unfolding_listener_inner();
    const auto state_file = std::filesystem::temp_directory_path() / ("merivane-window-threads-" + std::to_string(::getpid()));
    ASSERT_TRUE(save_window_state(g, state_file));
    const std::vector<std::pair<std::string, std::function<void()>>> operations{
        {"zorder_init", [&] { zorder_init(g, "main", main); }},
        {"zorder_track", [&] { zorder_track(g, "popup", popup); }},
        {"zorder_untrack", [&] { zorder_untrack(g, "popup"); }},
        {"zorder_reassert", [&] { zorder_reassert(g); }},
        {"return_foreground_to_owner", [&] { return_foreground_to_owner(g, popup); }},
        {"start_window_activity", [&] { start_window_activity(g); }},
        {"shortcuts_install_foreground_hook", [&] { shortcuts_install_foreground_hook(g); }},
        {"activate_main_window_native", [&] { (void)activate_main_window_native(g); }},
        {"save_window_state", [&] { (void)save_window_state(g, state_file); }},
        {"restore_window_state", [&] { (void)restore_window_state(g, state_file); }},
        {"FocusRestore::install", [&] { focus.install(main); }},
        {"Folding::start_unfolding_listener_inner", [&] { folding->start_unfolding_listener_inner(); }},
    };
    for (const auto& [name, operation] : operations)
        EXPECT_EQ(panic_on_other_thread(operation), off_thread_message(name)) << name;
    EXPECT_NO_THROW(zorder_track(g, "popup", popup)) << "the owning thread itself passes";
    EXPECT_EQ(zorder_hwnd_for_label(g, "popup"), popup);
    EXPECT_TRUE(restore_window_state(g, state_file));
    std::filesystem::remove(state_file);
    EXPECT_EQ(panic_on_other_thread([&] { (void)zorder_hwnd_for_label(g, "popup"); }), "")
        << "lookups are for any thread";
}

// The corner masks' entry operations contain a wrong-thread call as any other fault: logged, the
// window's overlays left as they were.
TEST_F(WindowMainThread, CornerMaskOperationsOffTheirThreadChangeNothing) {
    namespace deco = decoration;
    deco::set_main_poster(g.decoration, [](std::move_only_function<void()> task) { task(); },
                        [](std::chrono::milliseconds, std::move_only_function<void()>) { return true; });
    const platform::win::Hwnd shown = make_window("shown", {100, 50, 900, 650});
    const platform::win::Hwnd fresh = make_window("fresh", {200, 50, 900, 650});
    deco::show_window(g.decoration, shown);
    const auto overlays = deco::overlays_of(g.decoration, shown);
    ASSERT_TRUE(overlays);
    const std::vector<std::pair<std::string, std::function<void()>>> operations{
        {"configure_window", [&] { deco::configure_window(g.decoration, fresh); }},
        {"show_window", [&] { deco::show_window(g.decoration, fresh); }},
        {"sync_window", [&] { deco::sync_window(g.decoration, fresh); }},
        {"hide_window", [&] { deco::hide_window(g.decoration, shown); }},
        {"release_window", [&] { deco::release_window(g.decoration, shown); }},
        {"backdrop::run", [&] { deco::backdrop_run(g.decoration, shown); }},
        {"backdrop::apply", [&] { deco::backdrop_apply(g.decoration, shown, deco::detail::Rect{}, deco::Colors{}); }},
    };
    for (const auto& [name, operation] : operations) {
        merivane::testing::LogCapture logs;
        EXPECT_EQ(panic_on_other_thread(operation), "") << name;
        EXPECT_TRUE(logs.contains("window_decoration: panic in " + name)) << name;
        EXPECT_FALSE(deco::overlays_of(g.decoration, fresh)) << name;
        EXPECT_EQ(deco::overlays_of(g.decoration, shown), overlays) << name;
        for (auto h : *overlays) EXPECT_TRUE(platform::win::is_window_visible(h)) << name;
    }
    deco::release_window(g.decoration, shown);
    EXPECT_FALSE(deco::overlays_of(g.decoration, shown)) << "the owning thread itself passes";
    deco::set_main_poster(g.decoration, {}, {});
    deco::reset_corner_masks(g.decoration);
}

} // namespace
} // namespace merivane::window
