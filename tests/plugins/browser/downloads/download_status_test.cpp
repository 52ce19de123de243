/*
 * Drives a DownloadRegistry and the per-tab TabDownloadHandler with a model engine, and checks
 * what they report to a host whose members read and write plain fixture fields. A test announces a
 * download through on_before_download, which registers it, then changes the model item by hand and
 * passes it to on_download_updated to move the record on. Results show up in three places: the
 * recorded events, the registry's own tables, and the calls noted on the model callback. Pause and
 * cancel checks first let the engine run until idle, so that tasks posted to the main thread have
 * run. Downloads without a tab are set up directly in the registry's hidden queues, keyed by
 * context and profile.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <tuple>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../fake_hosts.hpp"
#include "testing/log_capture.hpp"
#include "testing/off_thread.hpp"
#include "platform/engine/model/model_engine.hpp"
#include "platform/engine/model/model_services.hpp"
#include "plugins/browser/downloads/registry.hpp"
#include "plugins/browser/downloads/tab_handler.hpp"
#include "types/browser/browser_events.hpp"

namespace merivane::browser::downloads {
namespace {

namespace engine = platform::engine;
namespace model = platform::engine::model;
using types::events::DownloadState;
using types::events::EventDownloadStatus;

// The tab store, the hidden browsers and the pages as a download sees them, recorded.
class DownloadFixture : public ::testing::Test {
protected:
    // Every member recorded or answered from the fixture's fields.
    DownloadHost fixture_host() {
        // The lambdas hold only the fixture pointer and read its fields at call time, so a test
        // can change shutting_down, tabs or active_context halfway through and the registry sees
        // the new value on its next question.
        return {
            .shutting_down = [this] { return shutting_down; },
            .run_on_main = [this](MainTask task) { return dispatch.run_on_main(std::move(task)); },
            .tab_context_and_profile = [this](std::string_view tab)
                -> std::optional<std::pair<std::string, std::optional<std::string>>> {
                auto it = tabs.find(std::string(tab));
                // An id missing from the map plays a tab that is unknown or has left the store;
                // erasing an entry is how a test closes a tab.
                if (it == tabs.end()) return std::nullopt;
                return it->second;
            },
            .is_temporary_agent_tab = [this](std::string_view tab) { return agent_tabs.contains(std::string(tab)); },
            .active_context_id = [this] { return active_context; },
            .add_tab_download = [this](std::string_view tab, std::string id) { tab_downloads[std::string(tab)].insert(id); },
            .remove_tab_download = [this](std::string_view tab, std::string_view id) {
                // Erasing an id that is not there changes nothing, but the next line still records
                // the call, so removed_from_tabs shows repeated removals that the set would hide.
                tab_downloads[std::string(tab)].erase(std::string(id));
                removed_from_tabs.push_back(std::string(tab));
            },
            .mark_tab_download_only = [this](std::string_view tab) { return marked.insert(std::string(tab)).second; },
            .emit_status = [this](const EventDownloadStatus& s) {
                // The event is stored before the hook runs, so a hook already finds it in
                // statuses. The hook runs inside the registry's own call, while the update is
                // still being handled.
                statuses.push_back(s);
                if (on_status) on_status(s);
            },
            .emit_download_only_tab = [this](const std::string& tab) { download_only_events.push_back(tab); },
        };
    }
    void SetUp() override {
        registry.set_hidden_download_browsers({
            .start_download = [this](std::string url, HiddenKey key) { started.emplace_back(std::move(url), key); },
            .close_if_idle = [this](const HiddenKey& key) { idle_checks.push_back(key); },
            .close_all = [this] { ++close_all_calls; },
        });
    }
    void TearDown() override {
        // Posted tasks run first, while the records and the hidden browsers they may use still
        // exist; only then are the tables emptied and the queue shut down. The violations are read
        // last so that they cover the teardown too.
        engine.run_until_idle();
        registry.download_metas().with([](auto& m) { m.clear(); });
        registry.download_tabs().with([](auto& m) { m.clear(); });
        registry.with_hidden_downloads([](auto& e) { e.clear(); });
        registry.set_hidden_download_browsers({});
        engine.shut_down_queue();
        EXPECT_TRUE(engine.violations().empty());
    }

    // A tab download announced and registered as the engine does it.
    std::string announce(TabDownloadHandler& handler, model::ModelDownloadItem& item, std::string suggested = "a.pdf") {
        // False leaves the download to the engine, which is the normal answer both for a followed
        // download and for one of an unknown tab. The registration itself is therefore proven by
        // the lookup below.
        EXPECT_FALSE(handler.on_before_download(&item, &suggested));
        // The handler does not hand out the id it made, so it is found as the one tab download not
        // yet in known. With A returned earlier and A and B in the table, the result is B. A tab
        // download registered by another route must not be pending here, or it could be returned
        // instead.
        return registry.download_tabs().with([&](const auto& m) {
            for (const auto& [id, tab] : m)
                if (!known.contains(id)) {
                    known.insert(id);
                    return id;
                }
            // An empty id means that nothing new was registered.
            return std::string();
        });
    }
    std::optional<DownloadMeta> meta(const std::string& id) {
        // The return type is spelled out because the two returns, nullopt and a record, have
        // different types and could not be deduced. The result is a copy taken at that moment, so
        // a test asks again after each step; it is empty once the download has left the registry.
        return registry.download_metas().with([&](const auto& m) -> std::optional<DownloadMeta> {
            auto it = m.find(id);
            if (it == m.end()) return std::nullopt;
            return it->second;
        });
    }

    // The engine, the dispatch and the registry are declared in the order they depend on each
    // other, since members are built from top to bottom and destroyed in reverse.
    model::ModelEngine engine;
    MainDispatch dispatch{engine};
    // The host's lambdas refer to fields declared further down, which do not exist yet while the
    // registry is built and are already gone when it is destroyed. They may be called only between
    // those two points.
    DownloadRegistry registry{fixture_host()};
    bool shutting_down = false;
    // One tab has a context of its own and one has none, which gives both sides of the choice of
    // context at registration.
    std::map<std::string, std::pair<std::string, std::optional<std::string>>> tabs{
        {"tab-1", {"profile-1", std::string("ctx-1")}}, {"tab-2", {"profile-2", std::nullopt}}};
    std::set<std::string> agent_tabs;
    std::optional<std::string> active_context;
    std::map<std::string, std::set<std::string>> tab_downloads;
    std::vector<std::string> removed_from_tabs;
    // The insert result tells whether the tab was marked for the first time, and that answer
    // limits the download-only event to one per tab.
    std::set<std::string> marked;
    std::vector<EventDownloadStatus> statuses;
    std::function<void(const EventDownloadStatus&)> on_status; // runs as each event goes out
    std::vector<std::string> download_only_events;
    std::vector<std::pair<std::string, HiddenKey>> started;
    std::vector<HiddenKey> idle_checks;
    int close_all_calls = 0;
    // Ids that announce has already returned. They stay here after the download ends, which does
    // no harm as long as ids are not reused.
    std::set<std::string> known;
};

TEST_F(DownloadFixture, HandlerRefusesDuringShutdownAndForAgentTabs) {
    TabDownloadHandler handler(registry, "tab-1");
    EXPECT_TRUE(handler.can_download());
    agent_tabs.insert("tab-1");
    EXPECT_FALSE(handler.can_download());
    // The agent mark is taken away first, so the next refusal can come only from the shutdown
    // flag.
    agent_tabs.clear();
    shutting_down = true;
    EXPECT_FALSE(handler.can_download());
    // During the exit a download is taken over and never registered.
    model::ModelDownloadItem item;
    std::string name = "a.pdf";
    EXPECT_TRUE(handler.on_before_download(&item, &name));
    EXPECT_FALSE(registry.has_active_downloads());
    // The shutdown flag is still set here, yet a null item gives false: without an item there is
    // nothing to take over.
    EXPECT_FALSE(handler.on_before_download(nullptr, &name));
}

TEST_F(DownloadFixture, RegistrationPicksTheContextOfTheTabThenTheActiveContextThenTheProfile) {
    TabDownloadHandler with_context(registry, "tab-1"), without(registry, "tab-2"), unknown(registry, "tab-9");
    model::ModelDownloadItem a, b, c, d;
    // The engine's number together with the profile identifies a download, so items that live side
    // by side in one profile need different numbers.
    a.item_id = 1, b.item_id = 2, c.item_id = 3, d.item_id = 4;
    const auto id_a = announce(with_context, a);
    const auto id_b = announce(without, b);
    // The active context is set between the two downloads of tab-2. The one before it falls back
    // to profile-2, the one after it takes ctx-active, and neither record changes later.
    active_context = "ctx-active";
    const auto id_c = announce(without, c);
    EXPECT_EQ(meta(id_a)->context_id, "ctx-1");
    EXPECT_EQ(meta(id_b)->context_id, "profile-2");
    EXPECT_EQ(meta(id_c)->context_id, "ctx-active");
    EXPECT_EQ(meta(id_a)->state, DownloadState::Pending);
    EXPECT_EQ(id_a.size(), 36u);
    EXPECT_TRUE(tab_downloads["tab-1"].contains(id_a));
    // An unknown tab's download is left to the engine and not followed.
    std::string name = "d.pdf";
    EXPECT_FALSE(unknown.on_before_download(&d, &name));
    // Four downloads were announced and three are recorded; the one from tab-9 left no trace.
    EXPECT_EQ(registry.download_metas().with([](const auto& m) { return m.size(); }), 3u);
    EXPECT_TRUE(registry.has_active_downloads());
    EXPECT_TRUE(registry.active_downloads_for_context("ctx-1"));
    EXPECT_TRUE(registry.active_downloads_for_profile("profile-2"));
    EXPECT_FALSE(registry.active_downloads_for_context("ctx-other"));
}

TEST_F(DownloadFixture, FirstUpdateWithAPathReportsProgressAndTheDownloadOnlyTabOnce) {
    TabDownloadHandler handler(registry, "tab-1");
    auto item = engine::make_ref<model::ModelDownloadItem>();
    auto callback = engine::make_ref<model::ModelDownloadCallback>();
    item->address = "https://example.com/files/report.pdf";
    const auto id = announce(handler, *item, "report.pdf");

    // No path yet: nothing is sent while the download is pending.
    handler.on_download_updated(item, callback);
    EXPECT_TRUE(statuses.empty());
    // The callback is stored even by an update that sends nothing, so the download can be paused
    // or stopped before its path is known.
    EXPECT_TRUE(meta(id)->callback);

    item->path = "/downloads/report.pdf";
    item->percent = 10;
    item->speed = 100;
    // The path is what lets the pending download become visible: the same item gave no event a
    // moment ago.
    handler.on_download_updated(item, callback);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].state, DownloadState::InProgress);
    EXPECT_EQ(statuses[0].id, id);
    EXPECT_EQ(statuses[0].context, "ctx-1");
    EXPECT_EQ(statuses[0].file_name, "report.pdf");
    EXPECT_EQ(statuses[0].completed_at, std::nullopt);
    EXPECT_EQ(download_only_events, std::vector<std::string>{"tab-1"});

    // A second download of the same tab reports nothing new about the tab.
    auto second = engine::make_ref<model::ModelDownloadItem>();
    // A new model item carries number 1, as the first one does, so the second needs its own number
    // to get a separate record.
    second->item_id = 2;
    second->path = "/downloads/b.bin";
    announce(handler, *second, "b.bin");
    handler.on_download_updated(second, callback);
    EXPECT_EQ(download_only_events.size(), 1u);
}

TEST_F(DownloadFixture, PauseHoldsWhileTheSpeedIsZeroAndFinishedNamesTheFileOnDisk) {
    TabDownloadHandler handler(registry, "tab-1");
    auto item = engine::make_ref<model::ModelDownloadItem>();
    auto callback = engine::make_ref<model::ModelDownloadCallback>();
    // The path's file name differs from the suggested report.pdf, as when a file of that name
    // already exists. The finished event has to carry the name from the path.
    item->path = "/downloads/report (1).pdf";
    const auto id = announce(handler, *item, "report.pdf");
    handler.on_download_updated(item, callback);
    registry.pause_download(id);
    // The pause reaches the callback and the record through the main thread's tasks, so these run
    // before either is checked.
    engine.run_until_idle();
    EXPECT_EQ(callback->calls, std::vector<std::string>{"pause"});
    EXPECT_EQ(meta(id)->state, DownloadState::Pause);
    // The item has no paused flag in use here, so the speed decides: at 0 a paused record stays
    // paused, and at 50 it goes back to in progress without any resume command.
    item->speed = 0;
    handler.on_download_updated(item, callback);
    EXPECT_EQ(statuses.back().state, DownloadState::Pause);
    item->speed = 50;
    handler.on_download_updated(item, callback);
    EXPECT_EQ(statuses.back().state, DownloadState::InProgress);

    item->complete = true;
    item->in_progress = false;
    // Worked through: 13,300,000,000,123,456 less the 11,644,473,600,000,000 microseconds between
    // 1601 and 1970 is 1,655,526,400,123,456. Divided by 1000 that is 1,655,526,400,123
    // milliseconds since 1970, and the last 456 microseconds are dropped.
    item->end_time = 13'300'000'000'000'000LL + 123'456; // microseconds since 1601
    handler.on_download_updated(item, callback);
    EXPECT_EQ(statuses.back().state, DownloadState::Finished);
    EXPECT_EQ(statuses.back().file_name, "report (1).pdf");
    EXPECT_EQ(statuses.back().completed_at, (13'300'000'000'000'000LL + 123'456 - 11'644'473'600'000'000LL) / 1000);
    // An ended download has to leave the record table, the tab table and the tab store together; a
    // leftover in one of them would keep the tab or the context looking busy.
    EXPECT_FALSE(meta(id));
    EXPECT_FALSE(registry.download_tabs().with([&](const auto& m) { return m.contains(id); }));
    EXPECT_EQ(removed_from_tabs, std::vector<std::string>{"tab-1"});
}

TEST_F(DownloadFixture, ErrorWithoutEndTimeHasNoCompletionAndCancelBeforeAPathSendsNoStatus) {
    TabDownloadHandler handler(registry, "tab-1");
    auto failing = engine::make_ref<model::ModelDownloadItem>();
    auto callback = engine::make_ref<model::ModelDownloadCallback>();
    failing->path = "/downloads/x";
    announce(handler, *failing);
    handler.on_download_updated(failing, callback);
    // Only the interrupted flag changes and in_progress is left alone, so the flag by itself is
    // enough to end the download. No end time was set either, and the event must then carry no
    // completion time rather than one worked out from an unset value.
    failing->interrupted = true;
    handler.on_download_updated(failing, callback);
    EXPECT_EQ(statuses.back().state, DownloadState::Error);
    EXPECT_EQ(statuses.back().completed_at, std::nullopt);

    statuses.clear();
    TabDownloadHandler other(registry, "tab-2");
    auto cancelled = engine::make_ref<model::ModelDownloadItem>();
    cancelled->item_id = 7;
    const auto id = announce(other, *cancelled);
    // This download ends without ever having a path. No status goes out, because no page was told
    // of it, but the record is still removed and the tab is still reported as download-only.
    cancelled->canceled = true;
    other.on_download_updated(cancelled, callback);
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(download_only_events, (std::vector<std::string>{"tab-1", "tab-2"}));
    EXPECT_FALSE(meta(id));
}

TEST_F(DownloadFixture, StoreExtensionPackagesAreFollowedButNotShown) {
    TabDownloadHandler handler(registry, "tab-1");
    auto item = engine::make_ref<model::ModelDownloadItem>();
    auto callback = engine::make_ref<model::ModelDownloadCallback>();
    item->address = "https://clients2.googleusercontent.com/crx/blobs/abc";
    // In other downloads a path is enough for a status event, so the silence below comes from the
    // kind of download and not from a missing path.
    item->path = "/downloads/ext.crx";
    const auto id = announce(handler, *item);
    handler.on_download_updated(item, callback);
    item->complete = true;
    handler.on_download_updated(item, callback);
    EXPECT_TRUE(statuses.empty());
    // Hidden from the pages or not, the record follows the normal course and is removed at the
    // end.
    EXPECT_FALSE(meta(id));
}

TEST_F(DownloadFixture, UpdatesFindTheirRecordByProfileAndTheClosedTabsDownloads) {
    TabDownloadHandler handler(registry, "tab-1");
    auto item = engine::make_ref<model::ModelDownloadItem>();
    auto callback = engine::make_ref<model::ModelDownloadCallback>();
    item->path = "/d/a";
    const auto id = announce(handler, *item);
    // Another profile's download with the same engine number is a different download.
    EXPECT_FALSE(registry.find_download_meta("profile-2", item->item_id));
    // The tab left the store: its registered downloads still give the profile.
    tabs.erase("tab-1");
    // The profile cannot come from the tab store any more. It is taken from the record that is
    // still registered for tab-1, and the update goes through as usual.
    handler.on_download_updated(item, callback);
    EXPECT_EQ(statuses.size(), 1u);
    TabDownloadHandler gone(registry, "tab-gone");
    {
        merivane::testing::LogCapture log;
        // The item itself belongs to a registered download, but tab-gone has neither a store entry
        // nor a download. Without a profile the number alone must not be used to find a record.
        gone.on_download_updated(item, callback);
        EXPECT_TRUE(log.contains("no profile for tab 'tab-gone', dropping update"));
    }
    // An update of an unknown download during the exit cancels it.
    auto stray = engine::make_ref<model::ModelDownloadItem>();
    stray->item_id = 99;
    auto stray_callback = engine::make_ref<model::ModelDownloadCallback>();
    shutting_down = true;
    registry.emit_download_status("profile-1", stray, stray_callback);
    // The engine is not run before this check: the cancel is made within the call itself and not
    // left to a later task.
    EXPECT_EQ(stray_callback->calls, std::vector<std::string>{"cancel"});
    (void)id;
}

TEST_F(DownloadFixture, CommandsOnUnknownIdsAndDownloadsWithoutCallbackOnlyLog) {
    merivane::testing::LogCapture log;
    registry.stop_download("nope");
    EXPECT_TRUE(log.contains("stop_download: no download meta for id 'nope'"));
    TabDownloadHandler handler(registry, "tab-1");
    model::ModelDownloadItem item;
    const auto id = announce(handler, item);
    // No update has arrived yet, so the record has no callback to pause. The command must then
    // leave the state at Pending, since a record marked as paused would not match the running
    // download.
    registry.pause_download(id);
    engine.run_until_idle();
    EXPECT_TRUE(log.contains("DownloadMeta::pause: no callback for download '" + id + "'"));
    EXPECT_EQ(meta(id)->state, DownloadState::Pending);
}

TEST_F(DownloadFixture, CancelAllStopsEveryDownloadAndEmptiesTheHiddenQueues) {
    // With nothing registered the count is zero and the call does no harm.
    EXPECT_EQ(registry.cancel_all_downloads(), 0u);
    registry.with_hidden_downloads([](auto& e) {
        // URLs that only wait in a hidden queue have no record yet. They count as activity for
        // their context and profile, but not for has_active_downloads, which the next three checks
        // hold apart.
        e[{"ctx-h", "profile-h"}] = HiddenDownloadQueues{{"https://q"}, {"https://s"}, {}};
    });
    EXPECT_FALSE(registry.has_active_downloads());
    EXPECT_TRUE(registry.active_downloads_for_context("ctx-h"));
    EXPECT_TRUE(registry.active_downloads_for_profile("profile-h"));
    TabDownloadHandler handler(registry, "tab-1");
    auto item = engine::make_ref<model::ModelDownloadItem>();
    auto callback = engine::make_ref<model::ModelDownloadCallback>();
    item->path = "/d/a";
    announce(handler, *item);
    handler.on_download_updated(item, callback);
    // The count covers the one registered download and not the two queued URLs, although those are
    // dropped by the same call.
    EXPECT_EQ(registry.cancel_all_downloads(), 1u);
    engine.run_until_idle();
    EXPECT_EQ(callback->calls, std::vector<std::string>{"cancel"});
    EXPECT_FALSE(registry.active_downloads_for_context("ctx-h"));
}

TEST_F(DownloadFixture, HiddenBrowserDownloadsReleaseTheirBrowser) {
    // Sets up a download that a hidden browser is running: its id stands in running under the same
    // context and profile as the record below, which is how finishing finds the entry to release.
    registry.with_hidden_downloads([](auto& e) { e[{"ctx-h", "profile-h"}].running = {"d-1"}; });
    DownloadMeta m{.id = "d-1", .internal_id = 5, .profile_id = "profile-h", .context_id = "ctx-h", .file_name = "a"};
    // No tab is given, so this download appears in no tab's set.
    registry.register_download(m, std::nullopt);
    registry.finish_download(m);
    // Indexing creates a missing entry, so the check holds whether the registry emptied the entry
    // or removed it altogether.
    EXPECT_TRUE(registry.with_hidden_downloads([](auto& e) { return e[{"ctx-h", "profile-h"}].running.empty(); }));
    ASSERT_EQ(idle_checks.size(), 1u);
    EXPECT_EQ(idle_checks[0], (HiddenKey{"ctx-h", "profile-h"}));
}

// One way for a download to end: the flags the engine sets on the item and the state that the last
// event must then carry.
struct EndCase {
    const char* name;
    bool complete, canceled, interrupted;
    DownloadState state;
};
// GoogleTest finds this overload through the argument's namespace and prints the case name in
// failures instead of the raw bytes.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
class DownloadEnds : public DownloadFixture, public ::testing::WithParamInterface<EndCase> {};

// A page that asks on seeing a download's last event finds it gone, whichever browser ran it.
TEST_P(DownloadEnds, AnEndingDownloadHasLeftTheRegistryWhenItsLastEventGoesOut) {
    const auto& end = GetParam();
    const HiddenKey key{"ctx-h", "profile-h"};
    // Two downloads run side by side, one in a hidden browser and one in a tab. They differ in
    // number, profile and context, so each event can be tied to its own download.
    registry.with_hidden_downloads([&](auto& e) { e[key].running = {"d-1"}; });
    registry.register_download({.id = "d-1", .internal_id = 5, .profile_id = "profile-h", .context_id = "ctx-h", .file_name = "a"},
                      std::nullopt);
    TabDownloadHandler handler(registry, "tab-1");
    auto tab_item = engine::make_ref<model::ModelDownloadItem>();
    tab_item->item_id = 6;
    tab_item->path = "/d/b";
    announce(handler, *tab_item);
    auto callback = engine::make_ref<model::ModelDownloadCallback>();
    handler.on_download_updated(tab_item, callback);

    std::vector<std::tuple<bool, std::size_t, bool, bool>> seen; // active, cancelled, context, profile
    // The hook asks the registry while the event is still being sent, as a page might. The
    // registry must therefore have removed the record by then and must accept calls from within
    // its own notification.
    on_status = [&](const EventDownloadStatus& s) {
        // Only last events are looked at. Calling cancel_all_downloads here merely asks the other
        // download to stop; its record stays until its own ending is reported.
        if (s.state == end.state)
            seen.emplace_back(registry.has_active_downloads(), registry.cancel_all_downloads(), registry.active_downloads_for_context(s.context),
                              registry.active_downloads_for_profile(s.context == "ctx-h" ? "profile-h" : "profile-1"));
    };
    auto end_item = [&](model::ModelDownloadItem& item) {
        item.in_progress = false;
        item.complete = end.complete;
        item.canceled = end.canceled;
        item.interrupted = end.interrupted;
    };
    auto hidden_item = engine::make_ref<model::ModelDownloadItem>();
    hidden_item->item_id = 5;
    hidden_item->path = "/d/a";
    end_item(*hidden_item);
    // A hidden download has no tab handler, so its update goes straight to the registry with the
    // profile given.
    registry.emit_download_status("profile-h", hidden_item, callback);
    end_item(*tab_item);
    handler.on_download_updated(tab_item, callback);
    engine.run_until_idle();
    using Seen = std::tuple<bool, std::size_t, bool, bool>;
    // The hidden one ends while the tab's still runs (it is asked to stop), then the tab's.
    EXPECT_EQ(seen, (std::vector<Seen>{{true, 1u, false, false}, {false, 0u, false, false}}));
    EXPECT_TRUE(registry.with_hidden_downloads([&](auto& e) { return e[key].running.empty(); }));
    EXPECT_EQ(idle_checks, std::vector<HiddenKey>{key}) << "the hidden browser may close after the event";
    EXPECT_EQ(removed_from_tabs, std::vector<std::string>{"tab-1"});
}

// The last argument turns each case name into the test's suffix, so names must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(States, DownloadEnds,
                         ::testing::Values(EndCase{"finished", true, false, false, DownloadState::Finished},
                                           EndCase{"failed", false, false, true, DownloadState::Error},
                                           EndCase{"cancelled", false, true, false, DownloadState::Cancel}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadFixture, NewDownloadRefusesDuringShutdownAndForIdsThatNameNoFolder) {
    // Of the four calls only this one may start anything: the next two have a context id that is
    // empty or leaves its folder, and the last has good ids but comes during shutdown.
    registry.new_download("https://example.com/a", "ctx-1", "profile-1");
    registry.new_download("https://example.com/a", "", "profile-1");
    registry.new_download("https://example.com/a", "../x", "profile-1");
    shutting_down = true;
    registry.new_download("https://example.com/b", "ctx-1", "profile-1");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].second, (HiddenKey{"ctx-1", "profile-1"}));
}

// An id that cannot name its folder is refused before any hidden browser hears of it; the log
// names each refused id in its quoted form.
struct RefusedIds {
    const char* name;
    std::string context_id;
    std::string profile_id;
    std::vector<std::string> lines; // logged
    // Text that must not be logged, so that a bad context id is not blamed on the profile, or the
    // other way round.
    std::vector<std::string> absent;
};
void PrintTo(const RefusedIds& c, std::ostream* os) { *os << c.name; }

class NewDownloadRefusal : public DownloadFixture, public ::testing::WithParamInterface<RefusedIds> {};

TEST_P(NewDownloadRefusal, LogsTheRefusedIdAndStartsNothing) {
    const auto& c = GetParam();
    // The capture has to exist before the call, because the refusal is logged during it.
    merivane::testing::LogCapture log;
    registry.new_download("https://example.com/a", c.context_id, c.profile_id);
    EXPECT_TRUE(started.empty());
    for (const auto& line : c.lines) EXPECT_TRUE(log.contains(line)) << line;
    for (const auto& line : c.absent) EXPECT_FALSE(log.contains(line)) << line;
}

const RefusedIds kRefusedIds[] = {
    {"context_path", "../x", "profile-1", {R"(new_download: invalid context id: "../x")"}, {"invalid profile id"}},
    {"empty_context", "", "profile-1", {R"(new_download: invalid context id: "")"}, {"invalid profile id"}},
    {"context_controls", "a\"b\n\\", "profile-1", {R"(new_download: invalid context id: "a\"b\n\\")"}, {}},
    {"profile_path", "ctx-1", "p/1", {R"(new_download: invalid profile id: "p/1")"}, {"invalid context id"}},
    {"reserved_profile", "ctx-1", "Engine", {R"(new_download: invalid profile id: "Engine")"}, {"invalid context id"}},
    {"both", "c d", "", {R"(new_download: invalid context id: "c d")", R"(new_download: invalid profile id: "")"}, {}},
};

INSTANTIATE_TEST_SUITE_P(Ids, NewDownloadRefusal, ::testing::ValuesIn(kRefusedIds),
                         [](const auto& info) { return std::string(info.param.name); });

// Two applications in one process: a download of one registry is not the other's, and cancelling
// all of one leaves the other's running.
TEST_F(DownloadFixture, TwoRegistriesKeepTheirDownloadsApart) {
    std::vector<std::string> other_removed; // the other application's tab store, told of its own downloads
    // The second registry has its own shutdown flag and tab store but posts to the same main
    // thread, as two applications in one process would.
    DownloadRegistry other{browser::testing::with_fakes(DownloadHost{
        .shutting_down = [] { return false; },
        .run_on_main = [this](MainTask task) { return dispatch.run_on_main(std::move(task)); },
        .remove_tab_download = [&](std::string_view tab, std::string_view download) {
            other_removed.push_back(std::string(tab) + " " + std::string(download));
        },
    })};
    std::vector<std::string> other_started;
    other.set_hidden_download_browsers(
        {.start_download = [&](std::string url, HiddenKey) { other_started.push_back(std::move(url)); }});
    TabDownloadHandler handler(registry, "tab-1");
    auto item = engine::make_ref<model::ModelDownloadItem>();
    auto callback = engine::make_ref<model::ModelDownloadCallback>();
    item->path = "/downloads/a.pdf";
    const auto id = announce(handler, *item);
    handler.on_download_updated(item, callback);
    // Profile, engine number and tab are all the same as for the first registry's download, so
    // nothing but the separate registries can tell the two records apart.
    other.register_download({.id = "d-other", .internal_id = 1, .profile_id = "profile-1", .context_id = "ctx-1"}, "tab-1");

    EXPECT_TRUE(other.find_download_meta("profile-1", 1));
    EXPECT_EQ(other.find_download_meta("profile-1", 1)->id, "d-other") << "this registry's record, not the other's";
    EXPECT_EQ(registry.find_download_meta("profile-1", 1)->id, id);
    // The record has had no update and so no callback, yet it is counted.
    EXPECT_EQ(other.cancel_all_downloads(), 1u);
    // Both registries share this queue, so a cancel aimed at the wrong download would reach its
    // callback here, before the next check.
    engine.run_until_idle();
    EXPECT_TRUE(callback->calls.empty()) << "the other registry stopped nothing of this one";
    EXPECT_TRUE(registry.has_active_downloads());
    EXPECT_TRUE(registry.active_downloads_for_context("ctx-1"));

    other.new_download("https://example.com/o", "ctx-1", "profile-1");
    EXPECT_EQ(other_started, std::vector<std::string>{"https://example.com/o"});
    EXPECT_TRUE(started.empty()) << "the download went to its own registry's hidden browsers";
    // Finishing removes the record from its own registry and tells only that registry's tab store;
    // the tab-1 entry of the first one is untouched.
    other.finish_download(*other.find_download_meta("profile-1", 1));
    EXPECT_FALSE(other.has_active_downloads());
    EXPECT_TRUE(registry.has_active_downloads());
    EXPECT_EQ(other_removed, std::vector<std::string>{"tab-1 d-other"});
    EXPECT_TRUE(removed_from_tabs.empty()) << "this application's tab store kept its download";
}

// Registration, status and the tab handlers' callbacks belong to the main thread, also where a
// callback ends early; stopping and asking stay open to any thread.
TEST_F(DownloadFixture, RegistrationAndStatusPanicOffTheMainThread) {
    const DownloadMeta meta_of{.id = "d-1", .profile_id = "profile-1", .context_id = "ctx-1"};
    auto item = engine::make_ref<model::ModelDownloadItem>();
    TabDownloadHandler handler(registry, "tab-1");
    // Each name is the text expected in the panic message. The handler calls pass null or empty
    // arguments, which end early on the main thread, so the thread check has to come before any
    // look at the arguments.
    const std::vector<std::pair<std::string, std::function<void()>>> calls{
        {"TabDownloadHandler::on_before_download", [&] { (void)handler.on_before_download(nullptr, nullptr); }},
        {"TabDownloadHandler::on_download_updated", [&] { handler.on_download_updated({}, {}); }},
        {"DownloadRegistry::register_download", [&] { registry.register_download(meta_of, std::nullopt); }},
        {"DownloadRegistry::finish_download", [&] { registry.finish_download(meta_of); }},
        {"DownloadRegistry::emit_download_status",
         [&] { registry.emit_download_status("profile-1", item, {}); }},
    };
    // Registered on the main thread beforehand, so that a finish_download that got through from
    // another thread would have a record to remove and be noticed.
    registry.register_download(meta_of, std::nullopt);
    ASSERT_TRUE(meta("d-1"));
    for (const auto& [name, call] : calls)
        EXPECT_EQ(merivane::testing::panic_on_other_thread(call), merivane::testing::off_thread_message(name));
    EXPECT_TRUE(meta("d-1")) << "nothing changed off the main thread";
    // An empty string means that the call returned without a panic.
    EXPECT_EQ(merivane::testing::panic_on_other_thread([&] { registry.stop_download("d-1"); }), "");
    // The same call that panicked elsewhere works here, which shows that the thread made the
    // difference and not the record.
    registry.finish_download(meta_of);
    EXPECT_FALSE(meta("d-1"));
}

} // namespace
} // namespace merivane::browser::downloads
