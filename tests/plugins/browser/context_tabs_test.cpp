/*
 * Tests closing tabs in bulk by context or by profile, and deleting a profile's folder, with a
 * retry at the next start. The calls under test block until their tabs are gone, and tabs go only
 * while the main thread pumps the engine, so tests that wait for a real close use off_main, which
 * does both. Tests with on_own_thread leave the engine idle, to show that a call returns without
 * waiting or gives up at its limit.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "off_thread.hpp"
#include "plugins/browser/context_tabs.hpp"
#include "plugins/browser/page_content.hpp"
#include "tab_fixture.hpp"
#include "testing/log_capture.hpp"
#include "testing/off_thread.hpp"

namespace merivane::browser {
namespace {

using types::events::CloseBrowserTabResult;

class ContextTabs : public testing::TabFixture {
protected:
    void SetUp() override {
        // Process id and test name keep parallel runs apart; the folder is emptied first in case
        // an earlier process had the same id.
        root = std::filesystem::temp_directory_path() / ("merivane-context-tabs-" + std::to_string(::getpid()) + "-" +
                                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        env.user_data_path = [this]() -> Result<std::filesystem::path> { return root; };
        make_service(10);
    }
    void TearDown() override {
        testing::TabFixture::TearDown();
        std::filesystem::remove_all(root);
    }

    void create_in(std::string id, std::optional<std::string> context, std::string profile = "default") {
        auto args = tab(id);
        args.context_id = std::move(context);
        args.profile_id = std::move(profile);
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on
        // without the tab.
        ASSERT_TRUE(service->create_tab(std::move(args)));
        pump();
    }

    // Runs `work` off the main thread while this (the main) thread pumps the engine.
    template <class F>
    auto off_main(F work) -> decltype(work()) {
        // Declared before the call that writes into it by reference, so it outlives that call.
        testing::Answer<decltype(work())> result;
        // The work may wait for tabs to close, which needs this thread to pump. Simply waiting for
        // it here would leave each thread waiting for the other, so the loop below pumps between
        // short waits of 1 ms.
        testing::OffThreadCall done([&] { result.run(work); });
        while (!done.ready_within(std::chrono::milliseconds(1))) pump();
        pump();
        done.finish();
        return result.take();
    }

    static std::vector<std::string> ids_of(const std::vector<CloseBrowserTabResult>& results) {
        std::vector<std::string> ids;
        for (const auto& r : results) ids.push_back(r.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    std::filesystem::path root;
};

TEST_F(ContextTabs, AContextWithoutTabsAnswersEmptyAtOnceAndSaysNothing) {
    create_in("other", "ctx-2");
    merivane::testing::LogCapture log;
    EXPECT_TRUE(testing::on_own_thread([this] { return close_context_tabs(*service, "ctx-1"); }).empty());
    EXPECT_TRUE(testing::on_own_thread([this] { return switch_context_profile(*service, "ctx-1", "p"); }).empty());
    EXPECT_FALSE(log.contains("closing"));
    EXPECT_TRUE(events->closed.empty());
    EXPECT_TRUE(service->contains_tab("other"));
}

TEST_F(ContextTabs, ClosesTheContextsTabsAndWaitsForThem) {
    create_in("a", "ctx-1");
    create_in("b", "ctx-1");
    create_in("c", "ctx-2");
    create_in("loose", std::nullopt);
    // This tab is in the same context and is closed with the others, but the result does not list
    // it: it names a and b only.
    ASSERT_TRUE(service->create_agent_read_tab("agent-read:1", "https://example.com/r", "default", "ctx-1", std::nullopt,
                                               -10000, -10000, 1280, 800));
    pump();
    const auto closed = off_main([this] { return close_context_tabs(*service, "ctx-1"); });
    EXPECT_EQ(ids_of(closed), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(service->contains_tab("a"));
    EXPECT_FALSE(service->contains_tab("agent-read:1"));
    EXPECT_TRUE(service->contains_tab("c"));
    EXPECT_TRUE(service->contains_tab("loose"));
    EXPECT_TRUE(events->closed.empty()); // closing a context's tabs tells no page
}

TEST_F(ContextTabs, ProfileSwitchClosesOnlyOtherProfilesAndTellsTheContext) {
    create_in("same", "ctx-1", "work");
    create_in("old", "ctx-1", "default");
    const auto closed = off_main([this] { return switch_context_profile(*service, "ctx-1", "work"); });
    EXPECT_EQ(ids_of(closed), std::vector<std::string>{"old"});
    ASSERT_EQ(events->closed.size(), 1u);
    EXPECT_EQ(events->closed[0].context_id, "ctx-1");
    EXPECT_TRUE(service->contains_tab("same"));

    const auto none = off_main([this] { return switch_context_profile(*service, "ctx-1", "work"); });
    // The one tab left in the context already has profile work, so nothing closes and no second
    // event goes out: the count stays 1.
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(events->closed.size(), 1u);
}

TEST_F(ContextTabs, TabsAlreadyClosingAreNeitherClosedAgainNorAwaited) {
    create_in("a", "ctx-1");
    engine.hold_created_reports(true);
    service->close_tab("a"); // closing, not yet gone
    merivane::testing::LogCapture log;
    const auto closed = testing::on_own_thread([this] { return close_context_tabs(*service, "ctx-1"); });
    EXPECT_TRUE(closed.empty());
    // This text is logged when a wait runs out, so its absence and the empty result show that a
    // was not waited for.
    EXPECT_FALSE(log.contains("still closing"));
    engine.hold_created_reports(false);
}

TEST_F(ContextTabs, TabsThatStayAreReportedAfterTheWait) {
    create_in("a", "ctx-1");
    merivane::testing::LogCapture log;
    // Nothing pumps the engine here: the tab cannot leave the store.
    const auto closed =
        testing::on_own_thread([this] { return close_context_tabs(*service, "ctx-1", std::chrono::milliseconds(50)); });
    // The result lists the tabs that were told to close, not those seen to go, so a is in it
    // although it is still in the store.
    EXPECT_EQ(ids_of(closed), std::vector<std::string>{"a"});
    // The message counts whole seconds, so a limit of 50 ms reads as 0s.
    EXPECT_TRUE(log.contains("close_context_tabs: tabs are still closing after 0s"));
}

TEST_F(ContextTabs, ProfileRemovalTellsEachContextAndDeletesTheFolder) {
    create_in("a", "ctx-1", "gone");
    create_in("b", "ctx-2", "gone");
    create_in("keep", "ctx-1", "default");
    const auto folder = root / "gone";
    std::filesystem::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the file is on disk and no
    // longer held open when the folder is deleted with its contents.
    std::ofstream(folder / "Cookies") << "x";
    merivane::testing::LogCapture log;
    off_main([this] {
        remove_profile_tabs_and_data(*service, "gone");
        return 0;
    });
    // One event for each context that lost a tab, ctx-1 and ctx-2. The tab keep shares ctx-1 but
    // has another profile, so it stays.
    EXPECT_EQ(events->closed.size(), 2u);
    EXPECT_TRUE(service->contains_tab("keep"));
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(log.contains("delete_cef_profile: closed 2 tab(s) of profile 'gone'"));
    EXPECT_TRUE(log.contains("delete_cef_profile: profile 'gone' scheduled for deletion"));
}

TEST_F(ContextTabs, AFailedDeletionIsRecordedAndFinishedAtTheNextStart) {
    const auto folder = root / "stuck";
    std::filesystem::create_directories(folder);
    merivane::testing::LogCapture log;
    // The last argument replaces the step that deletes the folder, and here it always fails. The
    // call must report the error and also leave a pending list behind for a later start.
    const auto deleted = off_main(
        [this] { return delete_cef_profile(*service, "stuck", [](const std::filesystem::path&) { return false; }); });
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error().code(), 502);
    EXPECT_EQ(deleted.error().render(), "CEF failed to delete the profile");
    EXPECT_TRUE(log.contains("delete_cef_profile: CEF reported failure for profile 'stuck'"));
    ASSERT_TRUE(std::filesystem::exists(root / std::string(kPendingProfileRemovals)));

    // The next run: the first request context removes it first.
    make_service(10);
    // This tab uses profile default, so stuck is removed because of the pending list and not
    // because something opened it. The list file goes too once its work is done.
    create_in("fresh", "ctx-1", "default");
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_FALSE(std::filesystem::exists(root / std::string(kPendingProfileRemovals)));
}

TEST_F(ContextTabs, PendingRemovalsNeverLeaveTheProfilesFolder) {
    const auto profiles = root / "Profiles";
    std::filesystem::create_directories(profiles / "old");
    std::filesystem::create_directories(root / "outside");
    // Here old is the plain name of a folder inside Profiles. The entry ../outside would resolve
    // to the sibling made above, .. to the root that holds both, and 5 is not a string, so these
    // must be skipped.
    std::ofstream(profiles / std::string(kPendingProfileRemovals)) << R"(["old", "../outside", "..", "", 5])";
    remove_pending_profile_folders(profiles);
    EXPECT_FALSE(std::filesystem::exists(profiles / "old"));
    EXPECT_TRUE(std::filesystem::exists(root / "outside"));
    EXPECT_TRUE(std::filesystem::exists(profiles));
}

// The calls that wait for the main thread refuse it, before they change anything; any other
// thread passes.
TEST_F(ContextTabs, BlockingCallsPanicOnTheMainThread) {
    create_in("a", "ctx-1");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Each name is the one expected in the panic message; the first three calls share one. They
    // run in order on the same service, so a tab closed or a folder deleted before a panic would
    // show in the checks after the loop.
    const std::vector<std::pair<std::string, std::function<void()>>> calls{
        {"close_tab_selection", [&] { (void)close_context_tabs(*service, "ctx-1"); }},
        {"close_tab_selection", [&] { (void)switch_context_profile(*service, "ctx-1", "work"); }},
        {"close_tab_selection", [&] { remove_profile_tabs_and_data(*service, "default"); }},
        {"delete_cef_profile", [&] { (void)delete_cef_profile(*service, "default"); }},
        {"read_tab_source", [&] { (void)read_tab_source(*service, "a"); }},
        {"TabService::drain_for_exit", [&] { (void)service->drain_for_exit(deadline); }},
    };
    for (const auto& [name, call] : calls)
        EXPECT_EQ(merivane::testing::panic_here(call), merivane::testing::on_owner_message(name)) << name;
    EXPECT_TRUE(service->contains_tab("a"));
    EXPECT_TRUE(std::filesystem::exists(root / "default")) << "the profile's folder stays";
    // The same call now works from another thread, so the refusals above came from the thread
    // alone and left the tab fit to be closed.
    const auto closed = off_main([this] { return close_context_tabs(*service, "ctx-1"); });
    EXPECT_EQ(ids_of(closed), std::vector<std::string>{"a"}) << "another thread passes";
}

} // namespace
} // namespace merivane::browser
