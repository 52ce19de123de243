/*
 * Drives a tab service over the model engine through creation, showing, suspension, closing and
 * exit, and checks the outcome in the recorded events, the window calls, the engine's statistics
 * and the captured log. Calls on the test thread change the store at once, while engine work waits
 * in a queue until pump runs it, so many tests check the state on both sides of a pump. A test
 * that sets a member of env does so before calling make_service, which hands env to the service.
 * Later parts cover popups, failing profile folders and the checks that bind operations to the
 * main thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "plugins/browser/client.hpp"
#include "plugins/browser/frame_probe.hpp"
#include "plugins/browser/popups/lifecycle.hpp"
#include "plugins/browser/scripts/bridge_router.hpp"
#include "plugins/browser/tab_fixture.hpp"
#include "support/panic.hpp"
#include "testing/log_capture.hpp"

namespace merivane::browser::testing {
namespace {

using types::events::CloseBrowserTabStatus;

// The id is taken by create_tab itself, before any build has run: the second create is refused
// while the first tab is still BeingCreated. The announcement comes with the build, so the events
// are compared after the pump.
TEST_F(TabFixture, CreatedTabIsBuiltHiddenAndAnnouncedOnce) {
    ASSERT_TRUE(service->create_tab(tab("t1")));
    EXPECT_TRUE(service->contains_tab("t1"));
    EXPECT_EQ(service->canvas_tab_read_state("t1"), CanvasTabReadState::BeingCreated);
    EXPECT_FALSE(service->create_tab(tab("t1"))) << "an id in the store is refused";
    pump();
    EXPECT_EQ(events->lines, (std::vector<std::string>{"tab-in-memory:t1"}));
    EXPECT_EQ(service->tabs_in_memory(), (std::vector<std::string>{"t1"}));
    EXPECT_EQ(service->canvas_tab_read_state("t1"), CanvasTabReadState::Live);
    auto window = service->tab_window("t1");
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->is_visible());
    EXPECT_EQ(window->bounds(), (platform::engine::Rect{0, 0, 800, 600}));
    EXPECT_EQ(engine.stats().loaded_urls, (std::vector<std::string>{"https://example.com/"}));
    EXPECT_EQ(engine.stats().request_contexts_created, 1);
}

// Both tabs are created before the pump, so the second asks for the profile's context while the
// first request is still outstanding. One context then serves two browsers. The preference list is
// compared whole, so setting them once per tab would show up as six entries.
TEST_F(TabFixture, RequestContextIsMadeOncePerProfileAndGetsItsPreferences) {
    ASSERT_TRUE(service->create_tab(tab("a")));
    ASSERT_TRUE(service->create_tab(tab("b")));
    pump();
    EXPECT_EQ(engine.stats().request_contexts_created, 1) << "waiters for one profile are served together";
    EXPECT_EQ(engine.stats().preference_order,
              (std::vector<std::string>{"default:session.restore_on_startup",
                                        "default:download_bubble.partial_view_enabled",
                                        "default:download.prompt_for_download"}));
    EXPECT_EQ(engine.stats().preferences.at("default:download.prompt_for_download"), "true");
    EXPECT_EQ(engine.open_browsers(), 2);
}

TEST_F(TabFixture, RefusedDuringExit) {
    // The member has to be in place before make_service, since the service is made with env.
    env.shutting_down = [] { return true; };
    make_service(2);
    merivane::testing::LogCapture logs;
    EXPECT_FALSE(service->create_tab(tab("t1")));
    EXPECT_FALSE(service->contains_tab("t1"));
    EXPECT_TRUE(logs.contains("create_tab: shutdown active, refusing to create 't1'"));
}

TEST_F(TabFixture, RefusedBuildHandOverLeavesNoEntry) {
    // One post is refused. The create runs on another thread because there the build has to be
    // posted, which is the step that can be refused.
    engine.refuse_posts(1);
    merivane::testing::LogCapture logs;
    // Starts as true, so the false checked below must have come from create_tab.
    bool created = true;
    std::thread([&] { created = service->create_tab(tab("t1")); }).join(); // off the main thread: posted
    EXPECT_FALSE(created);
    EXPECT_FALSE(service->contains_tab("t1")) << "an entry no build completes is not kept";
    EXPECT_TRUE(logs.contains("build_tab: dropping tab 't1': the engine refused its build"));
    EXPECT_TRUE(service->create_tab(tab("t1"))) << "the id can be used again";
    pump();
    // The single line shows that the refused attempt sent no event, neither an announcement nor a
    // close. Its caller learnt of the failure from the false return instead.
    EXPECT_EQ(events->lines, (std::vector<std::string>{"tab-in-memory:t1"}));
}

TEST_F(TabFixture, BuiltTabsAreAttachedToTheirWindowAndHidingGivesTheForegroundBack) {
    std::vector<std::string> attached;
    std::vector<std::uint64_t> given_back;
    env.attach_native_window = [&](const std::string& id, std::uint64_t window, const std::string& parent) {
        attached.push_back(id + ">" + parent + "@" + std::to_string(window));
    };
    env.return_foreground_to_owner = [&](std::uint64_t window) { given_back.push_back(window); };
    make_service(2);
    auto args = tab("t1");
    args.attach_to = "canvas-7";
    ASSERT_TRUE(service->create_tab(args));
    ASSERT_TRUE(service->create_tab(tab("t2")));
    // The agent-read tab is built in the same pump as the other two, so a wrong attach call for it
    // would add a third entry to the list.
    ASSERT_TRUE(service->create_agent_read_tab("a1", "https://example.com/a", "default", std::nullopt, std::nullopt, 0, 0,
                                               10, 10));
    pump();
    const auto handle = service->tab_window("t1")->window_handle();
    // Sorting leaves the order of the builds out of the comparison. t2 names no parent and is
    // attached to "main".
    std::sort(attached.begin(), attached.end());
    EXPECT_EQ(attached, (std::vector<std::string>{"t1>canvas-7@" + std::to_string(handle),
                                                  "t2>main@" + std::to_string(service->tab_window("t2")->window_handle())}))
        << "agent-read tabs are never attached";
    // Show and hide are both asked for before one pump. The foreground is given back once, for the
    // window that was hidden.
    service->show_tab("t1");
    service->hide_tab("t1");
    pump();
    EXPECT_EQ(given_back, std::vector<std::uint64_t>{handle});
}

TEST_F(TabFixture, ATabWindowsDecorationIsConfiguredSyncedOnShowHideAndPlacementAndReleasedAndShowingRestacks) {
    std::vector<std::string> steps;
    // Builds a callback that notes its step with the window's handle. The step is captured by
    // value because the parameter is gone once record returns, while steps is captured by
    // reference so that the callbacks share one list.
    const auto record = [&](std::string step) {
        return [&steps, step](std::uint64_t window) { steps.push_back(step + "@" + std::to_string(window)); };
    };
    env.configure_window_decoration = record("configure");
    env.sync_window_decoration = record("sync");
    env.release_window_decoration = record("release");
    env.reassert_window_order = [&] { steps.push_back("order"); };
    make_service(2);
    ASSERT_TRUE(service->create_tab(tab("t1")));
    pump();
    // The handle is read while the tab is open, because the last check still needs it after the
    // close.
    const auto at = "@" + std::to_string(service->tab_window("t1")->window_handle());
    EXPECT_EQ(steps, std::vector<std::string>{"configure" + at}) << "configured once, when the window is made";
    steps.clear();
    // Each command is pumped on its own, so its window calls are complete before the next command
    // adds more.
    service->show_tab("t1");
    pump();
    service->set_tab_rect("t1", std::nullopt, 5, 6, 70, 80);
    pump();
    service->hide_tab("t1");
    pump();
    // The order call takes no window, so its entry has no handle. It follows the sync of the show
    // and is absent after placement and hide, which leave the z-order alone.
    EXPECT_EQ(steps, (std::vector<std::string>{"sync" + at, "order", "sync" + at, "sync" + at}))
        << "show (the z-order after it), placement, hide";
    steps.clear();
    service->close_tab("t1");
    pump();
    EXPECT_EQ(steps, std::vector<std::string>{"release" + at});
}

// The fixture's own record of the window calls: a tab's life from its build to its close.
TEST_F(TabFixture, ATabsLifeReachesTheWindowAreaInOrderAndItsCloseForgetsItsWindow) {
    auto args = tab("t1");
    args.attach_to = "canvas-7";
    ASSERT_TRUE(service->create_tab(args));
    pump();
    const auto h = std::to_string(service->tab_window("t1")->window_handle());
    service->show_tab("t1");
    pump();
    service->hide_tab("t1");
    pump();
    service->close_tab("t1");
    pump();
    // The exact order matters in three places: the decoration is configured before the window is
    // attached, hiding gives the foreground back before it syncs, and closing forgets the tab
    // before it releases the window's decoration.
    EXPECT_EQ(window_calls, (std::vector<std::string>{"configure:" + h, "attach:t1:" + h + ":canvas-7", "sync:" + h,
                                                      "reassert", "foreground:" + h, "sync:" + h, "forget:t1",
                                                      "release:" + h}))
        << "made, attached, shown (restacked), hidden (foreground given back), closed";
}

TEST_F(TabFixture, ShowBeforeTheBuildShowsOnceBuilt) {
    ASSERT_TRUE(service->create_tab(tab("t1")));
    service->show_tab("t1"); // browser and window do not exist yet
    // is_tab_visible answers from the stored wish, so it is true while there is no window. The
    // build then has to apply both the wish and the latest rectangle, as no further call comes to
    // do it.
    EXPECT_TRUE(service->is_tab_visible("t1"));
    EXPECT_FALSE(service->tab_window("t1"));
    service->set_tab_rect("t1", std::nullopt, 10, 20, 300, 200);
    pump();
    auto window = service->tab_window("t1");
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->is_visible());
    EXPECT_EQ(window->bounds(), (platform::engine::Rect{10, 20, 300, 200})) << "placed at the latest geometry";
}

// The live-tab limit over a store of three hidden tabs with browsers (limit 2).
TEST_F(TabFixture, LimitSuspendsTheLeastRecentlyUsedAndShowingRebuildsIt) {
    create_built("t1");
    // Two live tabs equal the limit of 2, so nothing is suspended yet. The third makes an excess
    // of one, and t1 is the least recently used.
    create_built("t2");
    EXPECT_TRUE(std::ranges::find(events->lines, "suspend-tab:t1") == events->lines.end());
    create_built("t3");
    // With t3's announcement last, the suspension of t1 must have been told before it.
    EXPECT_EQ(events->lines.back(), "tab-in-memory:t3");
    EXPECT_TRUE(std::ranges::find(events->lines, "suspend-tab:t1") != events->lines.end());
    EXPECT_EQ(sorted_in_memory(), (std::vector<std::string>{"t2", "t3"}));
    // A suspended tab keeps its entry and its id but has no browser, so it is NotLive while
    // contains_tab still holds.
    EXPECT_EQ(service->canvas_tab_read_state("t1"), CanvasTabReadState::NotLive);
    EXPECT_EQ(engine.open_browsers(), 2) << "the suspended tab's browser is closed";
    EXPECT_TRUE(service->contains_tab("t1"));

    events->lines.clear();
    service->show_tab("t1");
    pump();
    // Showing t1 counts as a use and brings the live tabs to three again. t2 is now the oldest
    // hidden one, and its suspension is told before t1 is announced.
    EXPECT_EQ(events->lines, (std::vector<std::string>{"suspend-tab:t2", "tab-in-memory:t1"}));
    EXPECT_EQ(sorted_in_memory(), (std::vector<std::string>{"t1", "t3"}));
    EXPECT_EQ(engine.stats().loaded_urls.back(), "https://example.com/t1") << "the page is requested again";
    ASSERT_TRUE(service->tab_window("t1"));
    EXPECT_TRUE(service->tab_window("t1")->is_visible());
}

TEST_F(TabFixture, VisibleTabsAreNeverSuspended) {
    create_built("t1");
    service->show_tab("t1");
    create_built("t2");
    service->show_tab("t2");
    // The third tab takes the count to 3 against a limit of 2. t1 and t2 are visible and t3 has
    // just been made, so the limit is exceeded and no tab is suspended.
    create_built("t3");
    pump();
    EXPECT_TRUE(std::ranges::none_of(events->lines, [](const auto& l) { return l.starts_with("suspend-tab"); }));
    EXPECT_EQ(service->live_tab_snapshot().live_count, 3u);
}

TEST_F(TabFixture, ShowingWhileTheSuspensionTeardownRunsResumesAfterBothReports) {
    create_built("t1");
    create_built("t2");
    // Shown as its suspension is told, before its browser's close is posted.
    std::optional<int> views_before;
    // The callback runs inside the suspend event, between the decision to suspend t1 and its
    // teardown. That is the narrowest moment for a show: the old browser still exists, so a
    // rebuild started here would give the tab two.
    events->on_suspend_tab = [&](const std::string& id) {
        // The event can come for other tabs as well, for instance when t1's return exceeds the
        // limit again. Those must neither overwrite views_before nor show t1 a second time.
        if (id != "t1") return;
        views_before = engine.stats().browser_views_created;
        service->show_tab("t1");
        EXPECT_EQ(engine.stats().browser_views_created, *views_before) << "no rebuild before the old browser is gone";
    };
    ASSERT_TRUE(service->create_tab(tab("t3")));
    pump();
    ASSERT_TRUE(views_before) << "t1 was suspended";
    // One more view than at the time of the event: t1 is rebuilt once, after its teardown has
    // ended.
    EXPECT_EQ(engine.stats().browser_views_created, *views_before + 1);
    ASSERT_TRUE(service->tab_window("t1"));
    EXPECT_TRUE(service->tab_window("t1")->is_visible());
}

// Runs its tests once for each order in which the engine can report the end of a browser and of
// its window. The entry has to leave the store correctly whichever report comes first.
class TeardownOrders : public TabFixture, public ::testing::WithParamInterface<model::TeardownOrder> {};

TEST_P(TeardownOrders, CloseAnswersTheScrollPointAndFreesTheIdAfterTeardown) {
    engine.set_teardown_order(GetParam());
    auto args = tab("t1");
    // Nothing reports a scroll position during this test, so close_tab answers with the point
    // given at creation.
    args.scroll_x = 5;
    args.scroll_y = 700;
    ASSERT_TRUE(service->create_tab(args));
    pump();
    auto closed = service->close_tab("t1");
    EXPECT_EQ(closed.status, CloseBrowserTabStatus::Closed);
    ASSERT_TRUE(closed.scroll_point);
    EXPECT_EQ(closed.scroll_point->x, 5);
    EXPECT_EQ(closed.scroll_point->y, 700);
    // close_tab answers at once, but the entry stays until the engine's reports arrive in the
    // pump. Giving the id out earlier would let those late reports reach a new tab of the same
    // name.
    EXPECT_FALSE(service->create_tab(tab("t1"))) << "the id stays taken until the teardown ends";
    EXPECT_EQ(service->close_tab("t1").status, CloseBrowserTabStatus::Missing) << "already closing";
    pump();
    EXPECT_FALSE(service->contains_tab("t1"));
    EXPECT_EQ(engine.open_browsers(), 0);
    EXPECT_EQ(engine.open_windows(), 0);
    EXPECT_EQ(service->close_tab("t1").status, CloseBrowserTabStatus::Missing);
    EXPECT_TRUE(service->create_tab(tab("t1")));
}

INSTANTIATE_TEST_SUITE_P(Orders, TeardownOrders,
                         ::testing::Values(model::TeardownOrder::BrowserFirst, model::TeardownOrder::WindowFirst),
                         [](const auto& info) {
                             // The names become part of the test names, where the test library
                             // accepts letters and digits.
                             return info.param == model::TeardownOrder::BrowserFirst ? std::string("BrowserFirst")
                                                                                      : std::string("WindowFirst");
                         });

TEST_F(TabFixture, ClosingBeforeTheBuildLeavesNoBrowserAndSendsNoCloseEvent) {
    ASSERT_TRUE(service->create_tab(tab("t1")));
    // The build is still queued here. When the pump reaches it, it must notice the close and make
    // no browser view. The caller has its answer from the return value, so no event is expected.
    EXPECT_EQ(service->close_tab("t1").status, CloseBrowserTabStatus::Closed);
    pump();
    EXPECT_FALSE(service->contains_tab("t1"));
    EXPECT_EQ(engine.stats().browser_views_created, 0);
    EXPECT_TRUE(events->lines.empty());
}

// Creation races: the engine's browser report may come late, after the window is stored, or
// after the tab was closed.
TEST_F(TabFixture, LateBrowserReportAfterCloseIsReleasedAndTheTabStillLeaves) {
    // Held before the tab is created, so that its window is stored while its browser is still
    // unreported. That gives the half-built state checked after the first pump.
    engine.hold_created_reports(true);
    ASSERT_TRUE(service->create_tab(tab("t1")));
    pump();
    EXPECT_TRUE(service->tab_window("t1"));
    EXPECT_FALSE(service->tab_browser("t1"));
    EXPECT_EQ(service->close_tab("t1").status, CloseBrowserTabStatus::Closed);
    pump();
    // The tab was closed, and the close pumped, before the browser became known to the service.
    // The report must therefore lead to closing that browser, or it would stay open with no entry
    // to own it.
    engine.deliver_held_reports();
    pump();
    EXPECT_FALSE(service->contains_tab("t1"));
    EXPECT_EQ(engine.open_browsers(), 0);
    EXPECT_TRUE(events->lines.empty()) << "a closing tab is not announced";
}

// One way for a build to fail. The arrange member is a plain function pointer, so the lambdas
// given for it cannot capture anything. The reason is the end of the expected log line, after the
// prefix with the tab's id, and the name becomes the suffix of the test's name.
struct AbandonCase {
    const char* name;
    void (*arrange)(model::ModelEngine&);
    const char* reason;
};

class AbandonedBuilds : public TabFixture, public ::testing::WithParamInterface<AbandonCase> {};

TEST_P(AbandonedBuilds, RemoveTheTabAndTellThePages) {
    // The failure is set up before the create, so that the first build meets it.
    GetParam().arrange(engine);
    merivane::testing::LogCapture logs;
    ASSERT_TRUE(service->create_tab(tab("t1")));
    pump();
    EXPECT_TRUE(logs.contains(std::string("build_tab: dropping tab 't1': ") + GetParam().reason));
    EXPECT_FALSE(service->contains_tab("t1"));
    // create_tab had already answered true, so the pages hear of the failure through a close
    // event. No announcement comes before it.
    EXPECT_EQ(events->lines, (std::vector<std::string>{"close-tab:t1"}));
    EXPECT_EQ(engine.open_browsers(), 0) << "a browser made before the failure is closed";
    // This create answers before its build runs, so it proves that the id is free and says nothing
    // of how the second build ends.
    EXPECT_TRUE(service->create_tab(tab("t1"))) << "the id is free again";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, AbandonedBuilds,
    ::testing::Values(
        AbandonCase{"NoRequestContext", [](model::ModelEngine& e) { e.fail_request_context("default"); },
                    "request context of the profile is unavailable"},
        AbandonCase{"NoBrowserView", [](model::ModelEngine& e) { e.fail_browser_views(1); }, "browser_view_create returned None"},
        AbandonCase{"NoWindow", [](model::ModelEngine& e) { e.fail_windows(1); }, "window_create_top_level returned None"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TabFixture, AgentReadTabsAreNeitherAnnouncedNorCountedAndAreMuted) {
    // The tab is fully built with a browser of its own, yet the live count stays 0, so it cannot
    // push another tab over the limit.
    ASSERT_TRUE(service->create_agent_read_tab("r1", "https://example.com/r", "default", std::nullopt, std::nullopt, 0, 0,
                                               800, 600));
    pump();
    EXPECT_TRUE(events->lines.empty());
    EXPECT_TRUE(service->tabs_in_memory().empty());
    EXPECT_EQ(service->live_tab_snapshot().live_count, 0u);
    auto browser = service->tab_browser("r1");
    ASSERT_TRUE(browser);
    EXPECT_TRUE(browser->host()->is_audio_muted());
}

TEST_F(TabFixture, PrimedTabOpensThePrimingPageFirstAndRestoresScrollOnce) {
    // Pins the marker at the end of the priming address, so that a change to it is noticed here.
    EXPECT_TRUE(kPrimingPageUrl.ends_with("data-merivane-internal%3D%22tab-priming%22%3E%3C%2Fhtml%3E"));
    auto args = tab("t1", "https://example.com/doc");
    args.scripts = {types::args::TabScript::ScrollProbe};
    args.scroll_y = 300;
    ASSERT_TRUE(service->create_tab(args));
    // Priming starts with the create and has ended after the first pump, once the real address has
    // been requested.
    EXPECT_TRUE(service->is_priming("t1"));
    pump();
    EXPECT_FALSE(service->is_priming("t1"));
    // With the script and scroll position asked for, two addresses are loaded in this order. A
    // plain tab, as in the first test, loads its own address alone.
    EXPECT_EQ(engine.stats().loaded_urls,
              (std::vector<std::string>{std::string(kPrimingPageUrl), "https://example.com/doc"}));
    engine.finish_loads();
    pump();
    ASSERT_EQ(engine.stats().scripts_run.size(), 1u);
    // The script takes the vertical position first: 300 is the scroll_y given above.
    EXPECT_EQ(engine.stats().scripts_run[0], scroll_restore_script(300, 0));
    EXPECT_EQ(service->tab_url("t1"), "https://example.com/doc") << "the priming page is never the tab's address";
    // A second finished load must not scroll again, as that would move a page the user has
    // scrolled since. The count of scripts therefore stays at one.
    engine.finish_loads();
    pump();
    EXPECT_EQ(engine.stats().scripts_run.size(), 1u);
}

TEST_F(TabFixture, HideTabsAnswersInOrderAndMutesThePresentOne) {
    auto args = tab("t1");
    args.scroll_x = 3;
    args.scroll_y = 4;
    ASSERT_TRUE(service->create_tab(args));
    pump();
    service->show_tab("t1");
    pump();
    // Both answers are returned directly, while the hiding and muting are checked after the pump.
    // A tab that was found answers Closed although it is just hidden: its window and browser are
    // still there below.
    auto present = service->hide_tab_capture_scroll("t1");
    auto missing = service->hide_tab_capture_scroll("nope");
    pump();
    EXPECT_EQ(present.status, CloseBrowserTabStatus::Closed);
    ASSERT_TRUE(present.scroll_point);
    EXPECT_EQ(present.scroll_point->y, 4);
    EXPECT_EQ(missing.status, CloseBrowserTabStatus::Missing);
    EXPECT_FALSE(missing.scroll_point);
    EXPECT_FALSE(service->tab_window("t1")->is_visible());
    EXPECT_TRUE(service->tab_browser("t1")->host()->is_audio_muted());
}

TEST_F(TabFixture, ClosingWithDownloadsMovesTheTabToTheBackgroundUntilTheLastEnds) {
    create_built("t1");
    // Two downloads are registered, so that ending the first can be told apart from ending the
    // last.
    service->add_tab_download("t1", "d1");
    service->add_tab_download("t1", "d2");
    merivane::testing::LogCapture logs;
    EXPECT_EQ(service->close_tab("t1").status, CloseBrowserTabStatus::Closed);
    EXPECT_FALSE(service->contains_tab("t1")) << "the old id is free at once";
    EXPECT_TRUE(logs.contains("close_tab: tab 't1' has 2 active download(s), moving to background"));
    pump();
    // The one entry left is the old tab under a new id. Its page has been replaced by about:blank
    // while the browser lives on for its downloads.
    ASSERT_EQ(service->tab_count(), 1u);
    EXPECT_EQ(engine.stats().loaded_urls.back(), "about:blank");
    // The new id is generated, so the test finds it through the browser. This test has made one
    // browser so far, and its identifier is 1.
    auto identity = service->tab_identity_for_browser(1);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->id.size(), 36u);
    EXPECT_EQ(service->canvas_tab_read_state(identity->id), CanvasTabReadState::Closing);
    // The old id is used again while the background tab still exists, so the two entries must not
    // collide.
    EXPECT_TRUE(service->create_tab(tab("t1")));
    // d2 is still active after this, so the tab must stay. Removing d2 empties the list and starts
    // the close, which the next pump completes.
    service->remove_tab_download(identity->id, "d1");
    EXPECT_TRUE(service->contains_tab(identity->id));
    service->remove_tab_download(identity->id, "d2");
    EXPECT_TRUE(logs.contains("remove_tab_download: closing idle background tab '" + identity->id + "'"));
    pump();
    EXPECT_FALSE(service->contains_tab(identity->id));
}

TEST_F(TabFixture, MissingIdsAreNeverErrors) {
    merivane::testing::LogCapture logs;
    // Tabs can go away between a caller's decision and its call, so an unknown id is logged and
    // answered with an empty or harmless value.
    EXPECT_FALSE(service->tab_url("nope"));
    EXPECT_TRUE(logs.contains("tab_url: tab 'nope' not found"));
    service->show_tab("nope");
    EXPECT_TRUE(logs.contains("show_tab: tab 'nope' not found"));
    service->hide_tab("nope");
    EXPECT_TRUE(logs.contains("hide_tab: tab 'nope' not found"));
    service->set_tab_rect("nope", std::nullopt, 0, 0, 1, 1);
    EXPECT_TRUE(logs.contains("set_tab_rect: tab 'nope' not found"));
    service->navigate_tab("nope", "https://a.example/");
    EXPECT_TRUE(logs.contains("navigate_tab: tab 'nope' not found"));
    // A missing tab answers true to both questions, so a caller that waits for permission to
    // close, or for the browser to be gone, is not held up by it.
    EXPECT_TRUE(service->tab_close_allowed("nope"));
    EXPECT_TRUE(service->tab_has_no_live_browser("nope"));
    EXPECT_EQ(service->canvas_tab_read_state("nope"), CanvasTabReadState::NotLive);
}

TEST_F(TabFixture, NavigationCommandsRunOnTheMainThread) {
    create_built("t1");
    std::thread caller([&] {
        service->navigate_tab("t1", "https://example.com/next");
        service->go_back("t1");
    });
    // The thread has ended before the engine's statistics are read, so the read does not race with
    // the calls. Without a pump in between, the commands can have been posted but not run.
    caller.join();
    EXPECT_EQ(engine.stats().loaded_urls.back(), "https://example.com/t1") << "nothing ran off the main thread";
    pump();
    // The commands run in the order they were posted: the new address first, then back to the
    // first page, which is requested again.
    EXPECT_EQ(engine.stats().loaded_urls,
              (std::vector<std::string>{"https://example.com/t1", "https://example.com/next", "https://example.com/t1"}));
}

TEST_F(TabFixture, LruLogListsOldestFirstWithTags) {
    create_built("t1");
    // The messenger profile makes this tab off-limit. Two browsers are open, yet the log counts
    // one live tab against the limit of 2 and lists the other separately.
    ASSERT_TRUE(service->create_tab({.id = "telegram", .url = "https://t.example/", .profile_id = "messenger-user"}));
    pump();
    merivane::testing::LogCapture logs;
    service->log_tab_lru_state("create x");
    EXPECT_TRUE(logs.contains(
        "[tab-lru] tabs after create x: live 1/2, suspended 0, off-limit 1 (messenger/downloads/closing/agent-read)"));
    EXPECT_TRUE(logs.contains("[tab-lru]   live      hidden  last_used=0s ago id=t1 url=https://example.com/t1"));
    EXPECT_TRUE(logs.contains("id=telegram url=https://t.example/ [messenger]"));
}

TEST_F(TabFixture, ExitDrainClosesEveryBrowser) {
    create_built("t1");
    create_built("t2");
    EXPECT_EQ(service->live_browser_count(), 2u);
    service->close_all_tab_browsers();
    pump();
    EXPECT_EQ(service->live_browser_count(), 0u);
    // The wait gets no time at all, so it succeeds because the count has already dropped to zero
    // in the pump.
    EXPECT_TRUE(service->wait_browsers_closed(std::chrono::milliseconds(0)));
    EXPECT_EQ(engine.open_browsers(), 0);
    EXPECT_EQ(engine.open_windows(), 0);
}

TEST_F(TabFixture, ExitDrainWaitsForTheEngineThenTakesEveryTab) {
    create_built("t1");
    create_built("t2");
    merivane::testing::LogCapture logs;
    // Minus one means that the drain is still running. The result is stored as 0 or 1, so the loop
    // below can tell an answer from none.
    std::atomic<int> drained{-1};
    std::thread exit_thread([&] { drained = service->drain_for_exit(std::chrono::steady_clock::now() + std::chrono::seconds(30)); });
    // The engine's reports come on this thread, the main thread, while the exit thread waits.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The drain waits for closes that complete when this thread pumps. Joining straight away would
    // stop the pump, and the drain would run to its deadline. The loop has a time limit of its
    // own, so a drain that never answers does not spin here for ever.
    while (drained.load() < 0 && std::chrono::steady_clock::now() < until) {
        pump();
        std::this_thread::yield();
    }
    exit_thread.join();
    // Runs whatever was still queued when the drain returned, before the engine's counts are
    // checked.
    pump();
    EXPECT_EQ(drained.load(), 1);
    EXPECT_EQ(service->tab_count(), 0u);
    EXPECT_EQ(engine.open_browsers(), 0);
    EXPECT_EQ(engine.open_windows(), 0);
    EXPECT_TRUE(logs.contains("drain_for_app_exit: closing 2 browser(s)"));
    EXPECT_TRUE(logs.contains("drain_for_app_exit: all browsers closed"));
}

TEST_F(TabFixture, ExitDrainPastItsDeadlineKeepsTheRequestContexts) {
    create_built("t1");
    merivane::testing::LogCapture logs;
    bool drained = true;
    // Nothing pumps the engine meanwhile: the browser cannot close in time.
    std::thread([&] { drained = service->drain_for_exit(std::chrono::steady_clock::now()); }).join();
    // The deadline had passed when the drain began, which is why joining without a pump cannot
    // block for long. Since drained started as true, the false is the drain's own answer.
    EXPECT_FALSE(drained);
    EXPECT_TRUE(logs.contains("drain_for_app_exit: 1 browser(s) did not close in time; force-closing windows"));
    EXPECT_TRUE(logs.contains("drain_for_app_exit: 1 browser(s) still alive at the exit deadline"));
    EXPECT_TRUE(logs.contains("drain_for_app_exit: 1 browser(s) alive \u2014 keeping request contexts"));
    EXPECT_EQ(service->tab_count(), 0u) << "the entries are taken all the same";
    // The entries are already gone here, so the browser's close has to complete without finding
    // its tab in the store.
    pump();
    EXPECT_EQ(engine.open_browsers(), 0) << "the close asked for still completes";
}

// A popup window over tab "t1", as the engine's popup hand-over registers it.
class PopupFixture : public TabFixture {
protected:
    // Ignores the engine's reports, so a popup's entry in the service is not ended when its
    // browser closes. That keeps the state between the request to close and the end of the entry
    // visible to the tests.
    class SilentClient final : public platform::engine::Client {
    public:
        void on_after_created(platform::engine::Ref<platform::engine::Browser>) override {}
        void on_before_close(platform::engine::Ref<platform::engine::Browser>) override {}
    };
    class SilentDelegate final : public platform::engine::WindowDelegate {
    public:
        void on_window_destroyed(platform::engine::Ref<platform::engine::Window>) override {}
    };

    void open_popup() {
        create_built("t1");
        // The popup is made directly on the engine, around the service, which learns of it through
        // the insert below. The parent is therefore whatever that entry says.
        auto view = engine.create_browser_view(platform::engine::make_ref<SilentClient>(), "https://example.com/popup", {}, {});
        popup_window = engine.create_top_level_window(platform::engine::make_ref<SilentDelegate>(), view, {0, 0, 10, 10});
        // The view has a browser once the engine has built it, so the pump must come before
        // browser() is read.
        pump();
        popup_browser = view->browser();
        // A failed assertion returns from this helper, not from the test that called it.
        ASSERT_TRUE(popup_browser);
        popup_window->show();
        // Popups are kept by the identifier of their browser, and parent_id ties this one to t1.
        // The commands and lookups below go by that link.
        service->popups().insert(popup_browser->identifier(), {.browser = popup_browser, .window = popup_window, .parent_id = "t1"});
    }

    void TearDown() override {
        // The references are dropped on the test thread before the base teardown, so that the
        // fixture no longer holds the popup's engine objects when their releases are checked.
        popup_browser.reset();
        popup_window.reset();
        TabFixture::TearDown();
    }

    platform::engine::Ref<platform::engine::Browser> popup_browser;
    platform::engine::Ref<platform::engine::Window> popup_window;
};

TEST_F(PopupFixture, AnOpenPopupTakesOverBackAndStopsForwardReloadAndNavigation) {
    open_popup();
    // Counted after the popup's own address has loaded, so any growth later comes from the
    // commands under test.
    const auto loads = engine.stats().loaded_urls.size();
    service->emit_nav_state("t1");
    pump();
    ASSERT_FALSE(events->nav.empty());
    EXPECT_TRUE(events->nav.back().popup_open);
    // The tab has loaded a single page and has no history to go back to. Back is offered because
    // it closes the popup.
    EXPECT_TRUE(events->nav.back().can_back);
    EXPECT_FALSE(events->nav.back().can_forward);
    service->reload("t1");
    service->go_forward("t1");
    service->navigate_tab("t1", "https://example.com/elsewhere");
    pump();
    EXPECT_EQ(engine.stats().loaded_urls.size(), loads) << "nothing navigated while the popup is open";
    // The popup's browser resolves to the tab it lies over, so events from it are credited to t1.
    EXPECT_EQ(service->tab_identity_for_browser(popup_browser->identifier())->id, "t1");

    service->go_back("t1");
    pump();
    EXPECT_EQ(engine.stats().loaded_urls.size(), loads) << "back closed the popup instead";
    EXPECT_FALSE(popup_window->is_visible());
    EXPECT_EQ(engine.open_browsers(), 1) << "the popup's browser was closed";
    // The two queries differ on a closing popup: it no longer counts as open, but its entry is
    // still there. The silent client keeps it in that state here.
    EXPECT_FALSE(service->popups().tab_has_open_popup("t1"));
    EXPECT_TRUE(service->popups().tab_has_popup("t1")) << "closing, until the engine's reports end it";
}

TEST_F(PopupFixture, PopupsFollowTheTabHiddenShownAndClosed) {
    open_popup();
    service->show_tab("t1");
    pump();
    EXPECT_TRUE(popup_window->is_visible());
    // open_popup gave the window a size of 10 by 10 at the origin, so matching bounds prove that
    // the show placed it again.
    EXPECT_EQ(popup_window->bounds(), service->tab_window("t1")->client_area_bounds_in_screen()) << "laid over the tab";
    service->hide_tab("t1");
    pump();
    EXPECT_FALSE(popup_window->is_visible());
    service->close_tab("t1");
    pump();
    EXPECT_FALSE(service->popups().tab_has_open_popup("t1"));
    // Counts the popup's browser as well as the tab's, so both have to be closed by the one call.
    EXPECT_EQ(engine.open_browsers(), 0);
}

TEST_F(PopupFixture, ATabWithAPopupIsNeverSuspended) {
    open_popup(); // t1, hidden, oldest
    create_built("t2");
    // Three live tabs give an excess of one. t1 is the oldest, but its popup rules it out, so the
    // choice passes to the next oldest.
    create_built("t3"); // over the limit of 2: t2 goes, not t1
    EXPECT_NE(std::ranges::find(events->lines, "suspend-tab:t2"), events->lines.end());
    EXPECT_EQ(std::ranges::find(events->lines, "suspend-tab:t1"), events->lines.end());
}

} // namespace
} // namespace merivane::browser::testing

namespace merivane::browser::testing {
namespace {

TEST_F(TabFixture, LookupsByIdAndByBrowserAndScriptChannels) {
    auto args = tab("t1");
    args.context_id = "ctx";
    args.user_agent = "MerivaneUA/1.0";
    args.scripts = {types::args::TabScript::TelegramProbe};
    ASSERT_TRUE(service->create_tab(args));
    pump();
    auto browser = service->tab_browser("t1");
    ASSERT_TRUE(browser);
    const auto browser_id = browser->identifier();
    // The reference is given up before the lookups, which need just the number.
    browser.reset();
    EXPECT_EQ(service->tab_id_for_browser(browser_id), "t1");
    // The pair holds the profile first and the context second. Both lookups, by browser and by tab
    // id, must agree.
    EXPECT_EQ(service->tab_profile_for_browser(browser_id), (TabService::TabProfile{"default", "ctx"}));
    EXPECT_EQ(service->tab_context_and_profile("t1"), (TabService::TabProfile{"default", "ctx"}));
    EXPECT_EQ(service->tab_user_agent("t1")->user_agent, "MerivaneUA/1.0");
    EXPECT_FALSE(service->tab_user_agent("t1")->agent_read);
    EXPECT_EQ(service->tab_script_for_channel("t1", "telegram"), types::args::TabScript::TelegramProbe);
    // This tab was made with the Telegram script alone, so a channel of another script finds
    // nothing, even though its name is well formed.
    EXPECT_FALSE(service->tab_script_for_channel("t1", "scroll.position"));
    EXPECT_FALSE(service->tab_script_for_channel("t1", "telegra")) << "the whole name, byte for byte";
    EXPECT_FALSE(service->tab_id_for_browser(browser_id + 100));
    EXPECT_FALSE(service->tab_context_and_profile("nope"));
    EXPECT_FALSE(service->tab_user_agent("nope"));
}

TEST_F(TabFixture, ObserverRegistrationsAreReleasedWhenReplacedOrUnowned) {
    create_built("t1");
    auto first = platform::engine::make_ref<Registration>();
    auto second = platform::engine::make_ref<Registration>();
    auto stray = platform::engine::make_ref<Registration>();
    service->set_probe_observer("t1", first);
    // One reference is the test's own and the other is the service's. A count back at 1 therefore
    // means that the service has let go.
    EXPECT_EQ(first->ref_count(), 2);
    service->set_probe_observer("t1", second);
    EXPECT_EQ(first->ref_count(), 1) << "the replaced one is released";
    EXPECT_EQ(second->ref_count(), 2);
    // The service must not hold on to a registration that no entry owns, since no later close
    // would release it.
    service->set_priming_observer("nope", stray);
    EXPECT_EQ(stray->ref_count(), 1) << "a tab not in the store keeps nothing";
}

TEST_F(TabFixture, ClosingTheWindowFromOutsideClosesTheBrowserGently) {
    create_built("t1");
    // close_tab is not called here. The entry has to leave through the engine's reports alone.
    service->close_tab_browser_gracefully("t1");
    pump();
    EXPECT_FALSE(service->contains_tab("t1")) << "the browser's close took its window and the tab";
    EXPECT_EQ(engine.open_browsers(), 0);
}

} // namespace
} // namespace merivane::browser::testing

namespace merivane::browser {
namespace {

// A root cache folder whose "Profiles" is a file: no profile folder can be made there.
class UnwritableProfiles : public testing::TabFixture {
protected:
    void SetUp() override {
        // The process id and the test's name keep runs that share the temporary folder apart.
        // Anything left there by an earlier process with the same id is removed first.
        root = std::filesystem::temp_directory_path() / ("merivane-profiles-" + std::to_string(::getpid()) + "-" +
                                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        // A plain file takes the name that the profile's folder needs, so creating that folder
        // fails. Removing the file later is enough to make it work.
        std::ofstream(root / "default") << "not a folder";
        // The user-data folder resolves here, unlike the fixture's own fake, so the service gets
        // as far as creating the profile's folder.
        env.user_data_path = [this]() -> Result<std::filesystem::path> { return root; };
        make_service(4);
    }
    void TearDown() override {
        TabFixture::TearDown();
        // The folder is removed after the base teardown, so it stays in place while the service is
        // still being wound down.
        std::filesystem::remove_all(root);
    }
    std::filesystem::path root;
};

TEST_F(UnwritableProfiles, BothWaitingTabsGetNoContextAndTheNextRequestTriesAgain) {
    merivane::testing::LogCapture logs;
    ASSERT_TRUE(service->create_tab(tab("a")));
    // The second tab joins the wait for the same profile. A failure has to reach every waiter, or
    // this tab would stay in the store with no build to finish it.
    ASSERT_TRUE(service->create_tab(tab("b")));
    pump();
    EXPECT_TRUE(logs.contains("error create_request_context: failed to create dir of profile 'default': "));
    EXPECT_TRUE(logs.contains("build_tab: dropping tab 'a': request context of the profile is unavailable"));
    EXPECT_TRUE(logs.contains("build_tab: dropping tab 'b': request context of the profile is unavailable"));
    EXPECT_FALSE(service->contains_tab("a"));
    EXPECT_FALSE(service->contains_tab("b"));
    EXPECT_EQ(engine.stats().request_contexts_created, 0);

    // The failed attempt must not be remembered: the next tab asks again, and with the file gone
    // both the folder and the context are made.
    std::filesystem::remove(root / "default");
    ASSERT_TRUE(service->create_tab(tab("c")));
    pump();
    EXPECT_EQ(engine.stats().request_contexts_created, 1);
    EXPECT_TRUE(std::filesystem::is_directory(root / "default"));
    EXPECT_TRUE(service->tab_browser("c"));
}

using testing::TabFixture;

TEST_F(TabFixture, AContextTheEngineCannotMakeFailsItsWaitersWithTheHandlersLine) {
    // Here the engine itself answers without a context, which has its own log line, apart from the
    // folder failure above.
    engine.fail_request_context("default");
    merivane::testing::LogCapture logs;
    ASSERT_TRUE(service->create_tab(tab("a")));
    pump();
    EXPECT_TRUE(logs.contains("error ProfileRequestContextHandler: request context is None for profile 'default'"));
    EXPECT_FALSE(service->contains_tab("a"));
}

// The operations of the main thread refuse any other thread, in every build the tests run.
TEST_F(TabFixture, MainThreadOperationsPanicOffTheirThread) {
    // t0 is a real tab that lends its browser and window as arguments. Most operations below name
    // t1, which no store holds, so on the right thread they find nothing to change.
    ASSERT_TRUE(service->create_tab(tab("t0")));
    pump();
    auto browser = service->tab_browser("t0");
    auto window = service->tab_window("t0");
    ASSERT_TRUE(browser && window);
    // An empty store apart from the service's own, so that the parts can be called directly with a
    // checker bound to this thread.
    StateMap<TabEntry> store;
    AwaitedFrames awaited;
    auto main_thread = std::make_shared<framework::ThreadChecker>();
    main_thread->bind();
    TabSuspension suspension(store, 2, main_thread);
    TabEntries entries(store, awaited, main_thread);
    const auto whole = whole_environment();
    TabVisibility visibility(store, awaited, whole, main_thread);
    const ShowSnapshot snapshot{.id = "t0", .browser = browser, .window = window};
    auto client = make_tab_client(service, std::make_shared<SharedTabId>("t1"), env.downloads);
    // Each name must match the start of the panic's text exactly, as the message is compared
    // whole. An operation that gains a thread check belongs in this list.
    const std::vector<std::pair<std::string, std::function<void()>>> operations{
        {"frame_probe::start", [&] { frame_probe::start(*service, "t1"); }},
        {"popups::hide_all_popup_windows", [&] { popups::hide_all_popup_windows(*service); }},
        {"popups::finalize_popup", [&] { popups::finalize_popup(*service, 999); }},
        {"scripts::on_process_message",
         [&] { scripts::on_process_message(*service, SharedTabId("t1"), std::nullopt, std::nullopt, {}); }},
        {"TabClient::on_loading_state_change", [&] { client->on_loading_state_change(browser, false, false, false); }},
        {"TabClient::on_before_close", [&] { client->on_before_close(browser); }},
        {"TabClient::on_before_popup",
         [&] {
             platform::engine::BrowserSettings settings;
             (void)client->on_before_popup(browser, {}, std::string("mailto:a@b.c"), 0, settings);
         }},
        {"TabClient::on_open_urlfrom_tab",
         [&] { (void)client->on_open_urlfrom_tab(browser, {}, std::string("mailto:a@b.c"), 0); }},
        {"ProfileContexts::release_for_exit", [&] { service->release_request_contexts_for_exit(); }},
        {"ProfileContexts::with_request_context", [&] { service->with_request_context("default", [](auto) {}); }},
        {"TabService::on_tab_browser_closed", [&] { service->on_tab_browser_closed("t1"); }},
        {"TabService::on_tab_window_destroyed", [&] { service->on_tab_window_destroyed("t1"); }},
        {"TabService::place_tab_window_after_dpi_change",
         [&] { service->place_tab_window_after_dpi_change("t0", window->window_handle()); }},
        {"TabSuspension::mark_browser_closed", [&] { suspension.mark_browser_closed("t1"); }},
        {"TabSuspension::mark_window_destroyed", [&] { suspension.mark_window_destroyed("t1"); }},
        {"TabEntries::store_browser", [&] { entries.store_browser("t1", browser); }},
        {"TabEntries::store_window", [&] { entries.store_window("t1", window); }},
        {"TabVisibility::show_window", [&] { visibility.show_window(snapshot); }},
        {"TabVisibility::hide_window", [&] { visibility.hide_window(*window); }},
    };
    for (const auto& [name, operation] : operations) {
        // Stays empty when the operation does not panic, so a missing check fails the comparison
        // below.
        std::string caught;
        std::thread([&] {
            // The panic is caught inside the thread, because an exception leaving a thread's
            // function ends the whole program.
            try {
                operation();
            } catch (const Panic& e) {
                caught = e.what();
            }
        }).join();
        EXPECT_EQ(caught, name + " called off its owning thread");
    }
    // The same calls on the owning thread must pass, so the checks are shown to depend on the
    // thread and not on the arguments.
    EXPECT_NO_THROW(service->release_request_contexts_for_exit()) << "the main thread itself passes";
    EXPECT_NO_THROW(frame_probe::start(*service, "t1"));
    EXPECT_TRUE(popups::hide_all_popup_windows(*service).empty()) << "no popup is open";
    EXPECT_FALSE(scripts::on_process_message(*service, SharedTabId("t1"), std::nullopt, std::nullopt, {}));
    EXPECT_NO_THROW(client->on_loading_state_change(browser, false, false, false));
    // The store has no t1, so a window is answered with Gone and a browser with Orphan, which
    // tells the caller that no entry took it over.
    EXPECT_EQ(entries.store_window("t1", window), TabEntries::WindowStored::Gone) << "the main thread passes";
    EXPECT_EQ(entries.store_browser("t1", browser).outcome, TabEntries::BrowserStored::Orphan);
    // Showing works from the references in the snapshot, so it succeeds although t0 is not in this
    // store.
    EXPECT_TRUE(visibility.show_window(snapshot));
    EXPECT_TRUE(window->is_visible());
    visibility.hide_window(*window);
    EXPECT_FALSE(window->is_visible());
}

} // namespace
} // namespace merivane::browser
