#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "commands/command_app.hpp"
#include "commands/install.hpp"
#include "commands/ports/window_ports.hpp"
#include "plugins/window/activity/activity.hpp"
#include "plugins/window/decoration/backdrop.hpp"
#include "plugins/window/focus_restore/focus_restore.hpp"
#include "plugins/window/folding/folding.hpp"
#include "plugins/window/foreground/foreground.hpp"
#include "plugins/window/presentation/presentation.hpp"
#include "plugins/window/register_commands.hpp"
#include "plugins/window/window_group.hpp"
#include "support/panic.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"
#include "window_fixture.hpp"

namespace merivane::window::testing {
namespace {

using merivane::testing::LogCapture;
using ActivityLabels = std::vector<std::optional<std::string>>;

class ActivityTest : public WindowGroupTest {
protected:
    void SetUp() override {
        WindowGroupTest::SetUp();
        main = make_window("main");
        agent = make_window("agent");
        zorder_init(g, "main", main);
        zorder_track(g, "agent", agent);
    }
    void refresh() { refresh_window_activity(g); }

    win::Hwnd main = 0, agent = 0;
};

// A group's environment is whole or none: until it is set, a step that needs the main thread
// fails visibly; a partial one is refused, naming the member left out, and leaves none set.
TEST_F(WindowGroupTest, AnEnvironmentIsTakenWholeAndIsNoneUntilSet) {
    WindowGroup other;
    EXPECT_FALSE(other.env());
    {
        LogCapture log;
        raise_window_level(other, "agent");
        EXPECT_TRUE(log.contains("[raise_window_level] run_on_main_thread failed: no main thread"));
    }
    auto partial = *g.env();
    partial.focus_window = nullptr;
    try {
        other.environment->set(partial);
        ADD_FAILURE() << "an environment without focus_window was taken";
    } catch (const Panic& panic) {
        EXPECT_EQ(std::string(panic.what()), "the host WindowEnvironment was built without its member focus_window");
    }
    EXPECT_FALSE(other.env());
    other.environment->set(*g.env());
    EXPECT_TRUE(other.env());
}

TEST_F(ActivityTest, FirstRefreshReportsEvenWhenTheProgramIsNotInFocus) {
    win::stand_in::click(make_foreign());
    refresh();
    refresh();
    EXPECT_EQ(activity, ActivityLabels{std::nullopt});
}

TEST_F(ActivityTest, ChangesAreReportedOnceAndForeignSwitchesOnlyAsNull) {
    const auto foreign = make_foreign(), other = make_foreign("Calc");
    for (auto h : {main, main, agent, foreign, other, foreign, agent}) {
        win::stand_in::click(h);
        refresh();
    }
    EXPECT_EQ(activity, (ActivityLabels{"main", "agent", std::nullopt, "agent"}));
}

TEST_F(ActivityTest, BrowserViewWindowCountsAsItsParentAndUnlabelledWindowsChangeNothing) {
    const auto view = win::stand_in::create_window({});
    native_child_register(g, "tab-1", "agent", view);
    const auto unlabelled = win::stand_in::create_window({});
    win::stand_in::click(main);
    refresh();
    win::stand_in::click(view);
    refresh();
    EXPECT_EQ(get_active_window_label(g), std::optional<std::string>("agent"));
    win::stand_in::click(unlabelled);
    refresh();
    EXPECT_EQ(activity, (ActivityLabels{"main", "agent"}));
    EXPECT_EQ(get_active_window_label(g), std::optional<std::string>("agent")) << "the last reported label";
}

// Two window groups in one process (two applications) see nothing of each other: attachments,
// bindings, tracked windows and the reported label are each group's; a group that ends takes its
// foreground hook with it.
TEST_F(ActivityTest, AnotherGroupInTheProcessSeesNoneOfThisGroupsState) {
    attached_window_register(g, "popup", "main", 0);
    native_child_register(g, "tab-1", "agent", win::stand_in::create_window({}));
    win::stand_in::click(agent);
    refresh();
    ASSERT_EQ(get_active_window_label(g), std::optional<std::string>("agent"));

    auto other = std::make_unique<WindowGroup>();
    EXPECT_TRUE(attached_window_children(*other, "main").empty());
    EXPECT_EQ(native_child_window(*other, "tab-1"), std::nullopt);
    EXPECT_FALSE(window_exists(*other, "main"));
    EXPECT_EQ(zorder_hwnd_for_label(*other, "agent"), std::nullopt);
    EXPECT_EQ(get_active_window_label(*other), std::nullopt) << "its window is not this group's";
    EXPECT_FALSE(other->activity.slot.reported());

    std::vector<std::optional<std::string>> other_activity;
    WindowEnvironment env;
    env.spawn = [](std::move_only_function<void()> task) { task(); };
    env.emit_window_activity = [&](const std::optional<std::string>& label) -> Result<> {
        other_activity.push_back(label);
        return {};
    };
    other->environment->set(merivane::testing::with_fakes(std::move(env)));
    start_window_activity(*other);
    EXPECT_TRUE(other_activity.empty()) << "this group's window is unlabelled to the other";
    const auto foreign = make_foreign();
    win::stand_in::click(foreign);
    EXPECT_EQ(other_activity, ActivityLabels{std::nullopt});
    other.reset();
    win::stand_in::click(main);
    win::stand_in::click(foreign);
    EXPECT_EQ(other_activity, ActivityLabels{std::nullopt}) << "its hook went with it";
    refresh();
    EXPECT_EQ(activity, (ActivityLabels{"agent", std::nullopt})) << "this group reported only its own refreshes";
}

TEST_F(ActivityTest, HookRefreshesOnForegroundChangesOfEveryProcess) {
    start_window_activity(g);
    const auto before = activity.size();
    win::stand_in::click(main);
    win::stand_in::click(make_foreign());
    ASSERT_EQ(activity.size(), before + 2);
    EXPECT_EQ(activity[before], std::optional<std::string>("main"));
    EXPECT_EQ(activity[before + 1], std::nullopt);
}

class FoldingTest : public WindowGroupTest {
protected:
    void SetUp() override {
        WindowGroupTest::SetUp();
        main = make_window("main");
        win::stand_in::click(main);
        visible_popups = {"p1", "p2"};
        folding->start_unfolding_listener_inner();
    }
    win::Hwnd main = 0;
};

TEST_F(FoldingTest, FoldAndUserMinimiseEmitOnceAndRestoreShowsThePopupsAgain) {
    ASSERT_TRUE(fold_main_window(g));
    EXPECT_TRUE(win::is_iconic(main));
    EXPECT_TRUE(folding->main_window_minimized());
    EXPECT_TRUE(visible_popups.empty());
    ASSERT_TRUE(fold_main_window(g)) << "folding a folded window answers null";
    win::set_window_pos(main, 0, 5, 5, 0, 0, win::kSwpNoSize | win::kSwpNoZOrder | win::kSwpNoActivate);
    EXPECT_EQ(events, std::vector<std::string>{"fold-window-event"});
    EXPECT_EQ(folding->hidden_popup_keys(), (std::vector<std::string>{"p1", "p2"}));

    win::stand_in::user_restore(main);
    EXPECT_EQ(events, (std::vector<std::string>{"fold-window-event", "unfold-window-event"}));
    EXPECT_EQ(visible_popups, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_TRUE(folding->hidden_popup_keys().empty());

    visible_popups = {"p3"};
    win::stand_in::user_minimize(main);
    EXPECT_EQ(folding->hidden_popup_keys(), std::vector<std::string>{"p3"});
    EXPECT_EQ(events.size(), 3u);
}

TEST_F(FoldingTest, MissingMainWindowAnswersOsError) {
    unbind_native_window(g, "main");
    win::stand_in::destroy_window(main);
    EXPECT_EQ(fold_main_window(g).error().render(), "Os Error");
}

TEST_F(WindowGroupTest, StartingMinimisedMakesTheFirstRestoreAnUnfoldWithNoPopups) {
    const auto main = make_window("main");
    win::stand_in::user_minimize(main);
    folding->start_unfolding_listener_inner();
    visible_popups = {"late"};
    win::stand_in::user_restore(main);
    EXPECT_EQ(events, std::vector<std::string>{"unfold-window-event"});
    EXPECT_EQ(visible_popups, std::vector<std::string>{"late"});
}

class RevealTest : public WindowGroupTest {
protected:
    void SetUp() override {
        WindowGroupTest::SetUp();
        main = make_window("main");
        zorder_init(g, "main", main);
        taskbar = make_foreign(std::string(kTaskbarThumbnailClass));
        win::stand_in::set_process_image(win::stand_in::kForeignProcess, "C:\\Windows\\explorer.exe");
    }
    win::Hwnd main = 0, taskbar = 0;
    RevealTiming fast{std::chrono::milliseconds(5), std::chrono::milliseconds(400)};
};

TEST_F(RevealTest, OwnForegroundNeedsNoActivation) {
    LogCapture log;
    win::stand_in::click(main);
    win::stand_in::refuse_activation(true);
    reveal_main_window(g, fast);
    EXPECT_TRUE(log.contains("debug [reveal_main_window] foreground is ours"));
    EXPECT_FALSE(log.contains("activation denied"));
}

TEST_F(RevealTest, MinimisedMainIsRestoredAndActivated) {
    win::stand_in::click(taskbar);
    win::stand_in::user_minimize(main);
    reveal_main_window(g, fast);
    EXPECT_FALSE(win::is_iconic(main));
    EXPECT_EQ(win::get_foreground_window(), main);
}

TEST_F(RevealTest, DeniedActivationWaitsForTheTaskbarThenTriesOnce) {
    LogCapture log;
    win::stand_in::click(taskbar);
    win::stand_in::refuse_activation(true);
    const auto other = make_foreign();
    std::thread releaser([&] {
        if (!merivane::testing::poll_until(
                [&] { return log.contains("activation denied, foreground: TaskListThumbnailWnd (explorer.exe)"); }))
            return;
        win::stand_in::refuse_activation(false);
        win::stand_in::click(other);
    });
    reveal_main_window(g, RevealTiming{std::chrono::milliseconds(5), std::chrono::seconds(10)});
    releaser.join();
    EXPECT_TRUE(log.contains("[reveal_main_window] taskbar released foreground in"));
    EXPECT_TRUE(log.contains("debug [reveal_main_window] main activated after the taskbar released foreground"));
    EXPECT_EQ(win::get_foreground_window(), main);
}

TEST_F(RevealTest, TaskbarThatKeepsTheForegroundMakesTheCommandGiveUp) {
    LogCapture log;
    win::stand_in::click(taskbar);
    win::stand_in::refuse_activation(true);
    const auto start = std::chrono::steady_clock::now();
    reveal_main_window(g, fast);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350));
    EXPECT_TRUE(log.contains("warning [reveal_main_window] taskbar still holds foreground, button flashes"));
}

TEST_F(RevealTest, MissingOrUntrackedMainEndsWithALogLine) {
    LogCapture log;
    zorder_untrack(g, "main");
    win::stand_in::click(taskbar);
    reveal_main_window(g, fast);
    EXPECT_TRUE(log.contains("warning [reveal_main_window] main is not registered in zorder"));
    unbind_native_window(g, "main");
    win::stand_in::destroy_window(main);
    reveal_main_window(g, fast);
    EXPECT_TRUE(log.contains("warning [reveal_main_window] main window is missing"));
}

TEST_F(WindowGroupTest, RaiseOfAnUnattachedLabelStillRestacks) {
    const auto main = make_window("main");
    const auto a = make_window("a");
    zorder_init(g, "main", main);
    win::stand_in::click(main);
    attached_window_register(g, "a", "main", 0);
    zorder_track(g, "a", a);
    win::stand_in::advance(500);
    const auto foreign = make_foreign();
    raise_window_level(g, "not-attached");
    EXPECT_EQ(win::stand_in::z_order(), (std::vector<win::Hwnd>{a, main, foreign}));
}

class FocusRestoreTest : public WindowGroupTest {
protected:
    void SetUp() override {
        WindowGroupTest::SetUp();
        main = make_window("main");
        for (auto* child : {&first, &second}) {
            win::stand_in::NewWindow shape;
            shape.parent = main;
            *child = win::stand_in::create_window(shape);
        }
        focus.install(main);
        foreign = make_foreign();
    }
    win::Hwnd main = 0, first = 0, second = 0, foreign = 0;
    FocusRestore focus;
};

TEST_F(FocusRestoreTest, FocusReturnsToTheChildThatHadIt) {
    win::stand_in::click(main);
    EXPECT_EQ(win::get_focus(), first) << "the first focusable child";
    win::set_focus(second);
    win::stand_in::click(foreign);
    EXPECT_EQ(focus.saved_child(), second);
    win::stand_in::click(main);
    EXPECT_EQ(win::get_focus(), second);
}

TEST_F(FocusRestoreTest, AHiddenOrDisabledChildIsPassedOver) {
    win::stand_in::click(main);
    win::set_focus(first);
    win::stand_in::click(foreign);
    win::show_window(first, win::kSwHide);
    win::stand_in::click(main);
    EXPECT_EQ(win::get_focus(), second);
    win::stand_in::click(foreign);
    win::enable_window(second, false);
    LogCapture log;
    win::stand_in::click(main);
    EXPECT_EQ(win::get_focus(), main);
    EXPECT_TRUE(log.contains("debug [restore_focus] no focusable child, focus stays on root"));
}

// A child whose focus handling panics.
win::LResult panics_on_focus(win::Hwnd window, std::uint32_t message, win::WParam wparam, win::LParam lparam,
                             std::uintptr_t, std::uintptr_t) {
    if (message == win::kWmSetFocus) merivane::panic("focus refused");
    return win::def_subclass_proc(window, message, wparam, lparam);
}

TEST_F(FocusRestoreTest, APanicWhileRestoringIsLoggedByTheGuardAndGoesNoFurther) {
    ASSERT_TRUE(win::set_window_subclass(first, &panics_on_focus, 7, 0));
    LogCapture log;
    win::stand_in::click(main);
    EXPECT_TRUE(log.contains("error [guarded] panic in focus_restore::restore_focus"));
    EXPECT_FALSE(log.contains("panicked"));
    EXPECT_TRUE(win::remove_window_subclass(first, &panics_on_focus, 7));
}

TEST_F(FocusRestoreTest, MinimisedMainKeepsTheFocusAndAltOpensNoMenu) {
    win::stand_in::user_minimize(main);
    win::stand_in::click(main);
    EXPECT_EQ(win::get_focus(), main);
    EXPECT_FALSE(win::stand_in::press_alt(main));
}

TEST_F(WindowGroupTest, PresentationStepsLogUnknownLabelsAndTouchTheNamedWindow) {
    LogCapture log;
    set_window_focus(g, "nobody");
    show_window_without_focus(g, "nobody");
    disable_window_transitions(g, "nobody");
    EXPECT_FALSE(log.contains("set_focus failed"));
    EXPECT_TRUE(log.contains("error [show_window_without_focus] Window 'nobody' not found"));
    EXPECT_TRUE(log.contains("error [disable_window_transitions] Window 'nobody' not found"));

    const auto main = make_window("main");
    const auto quiet = make_window("quiet", {0, 0, 10, 10}, false);
    win::stand_in::click(main);
    show_window_without_focus(g, "quiet");
    EXPECT_TRUE(win::is_window_visible(quiet));
    EXPECT_EQ(win::get_foreground_window(), main);
    disable_window_transitions(g, "quiet");
    EXPECT_EQ(win::stand_in::dwm_attribute(quiet, kDwmTransitionsForceDisabled), std::optional<std::int32_t>(1));
    set_window_focus(g, "quiet");
    EXPECT_EQ(win::get_foreground_window(), quiet);
    EXPECT_EQ(win::get_focus(), quiet);
}

// The DPI follower belongs to the application: given through the window group's port, told by
// the z-order manager the group started with that application, and never another application's.
class DpiFollowerTest : public WindowGroupTest {
protected:
    void TearDown() override {
        decoration::set_main_poster(g.decoration, {}, {});
        WindowGroupTest::TearDown();
    }
    // An application with the window group's install; `follower`, when given, set through its port.
    static std::unique_ptr<commands::testing::CommandApp> group_app(DpiChangeFollower::Follower follower) {
        return std::make_unique<commands::testing::CommandApp>([&](commands::CommandRegistry& r, framework::Builder& builder) {
            commands::Install in(r);
            in.begin_area("window");
            install(in);
            in.begin_area("browser");
            auto windows = in.use<commands::ports::NativeChildWindows>();
            if (auto done = in.complete(); !done) ADD_FAILURE() << done.error().render();
            if (follower) windows->follow_dpi_changes(std::move(follower));
            in.manage_states(builder);
        });
    }
    std::vector<std::pair<std::string, std::uint64_t>> told;
};

TEST_F(DpiFollowerTest, TheFollowerGivenThroughThePortIsTheApplicationsAndEndsWithIt) {
    const auto main = make_window("main");
    auto app = group_app([this](const std::string& label, std::uint64_t window) { told.emplace_back(label, window); });
    ASSERT_TRUE(app->started());
    bind_native_window(*window_group(app->handle()), "main", main);
    start_window_group(app->handle(), [] { return Result<std::filesystem::path>(std::filesystem::temp_directory_path()); });
    win::stand_in::set_monitor_dpi(144);
    EXPECT_EQ(told, (std::vector<std::pair<std::string, std::uint64_t>>{{"main", static_cast<std::uint64_t>(main)}}));

    // Another application without a follower: the first one's is not told.
    told.clear();
    app.reset();
    auto second = group_app(nullptr);
    ASSERT_TRUE(second->started());
    ASSERT_NE(second->handle().state<DpiChangeFollower>(), nullptr);
    bind_native_window(*window_group(second->handle()), "main", main);
    start_window_group(second->handle(), [] { return Result<std::filesystem::path>(std::filesystem::temp_directory_path()); });
    win::stand_in::set_monitor_dpi(96);
    EXPECT_TRUE(told.empty());
}

// The program's environment is whole, so a fold calls each member without a test; one set while
// the program still starts has every call but answers its local data folder as not known yet.
TEST_F(DpiFollowerTest, TheProgramsEnvironmentIsWholeAndOneMadeBeforeTheStartKnowsNoFolderYet) {
    auto app = group_app(nullptr);
    ASSERT_TRUE(app->started());
    const auto folder = std::filesystem::temp_directory_path();
    auto env = window_environment_for(app->handle(), [folder] { return Result<std::filesystem::path>(folder); });
    EXPECT_EQ(unset_member(std::as_const(env)), std::nullopt);
    EXPECT_EQ(env.local_data_folder().value(), folder);
    EXPECT_TRUE(env.hide_all_popup_windows().empty()) << "no popup of the browser layer is reached from here";

    WindowEnvironmentSlot slot;
    slot.ensure(app->handle());
    auto early = slot.get();
    ASSERT_TRUE(early);
    EXPECT_EQ(unset_member(std::as_const(*early)), std::nullopt);
    auto unknown = early->local_data_folder();
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().render(), "the local data folder is not known before the window group starts");
}

// The window group is the application's own state: when the application ends, the group goes with
// it, and with the group its hot keys and hooks.
TEST_F(DpiFollowerTest, AnEndedApplicationTakesItsWindowGroupWithIt) {
    const auto main = make_window("main");
    win::stand_in::click(main);
    auto app = group_app(nullptr);
    ASSERT_TRUE(app->started());
    const std::weak_ptr<WindowGroup> of_app = window_group(app->handle());
    bind_native_window(*of_app.lock(), "main", main);
    start_window_group(app->handle(), [] { return Result<std::filesystem::path>(std::filesystem::temp_directory_path()); });
    start_shortcuts(app->handle());
    ASSERT_TRUE(merivane::testing::poll_until([] { return win::stand_in::hot_keys().size() == 5; }));
    EXPECT_TRUE(g.hot_keys.registered().empty()) << "the test's own group holds none";

    app.reset();
    EXPECT_TRUE(of_app.expired());
    EXPECT_TRUE(win::stand_in::hot_keys().empty());
    win::stand_in::click(make_foreign());
    win::stand_in::click(main); // no hook of the ended group is left to run
    EXPECT_TRUE(win::stand_in::hot_keys().empty());
}

} // namespace
} // namespace merivane::window::testing
