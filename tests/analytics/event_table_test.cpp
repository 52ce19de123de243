/*
 * Checks the analytics events against one table of samples, in two directions. The first test
 * passes each sample through the client's prepare() and compares the name, the event's own
 * properties and the common keys that follow them. The second writes each sample to its wire text,
 * reads that back and compares the collector properties of both events. Row order is part of the
 * check, because a row's position must equal the index of the event kind it holds. A new event
 * therefore needs a row at the matching position, or the size or index check fails.
 */
#include <gtest/gtest.h>

#include "analytics/event_properties.hpp"
#include "analytics_fixture.hpp"

namespace merivane::analytics {
namespace {

// One expectation. The name and the properties are written out by hand and not taken from the code
// under test, so a renamed key or enumeration value shows up as a difference here.
struct Row {
    AnalyticsEvent event;
    std::string name;
    // Compared with a compact dump, so key order matters and there must be no spaces between
    // tokens. An event without properties is written as `{}`.
    std::string properties;  // the event's own properties, as the collector receives them
};

// One sample of every event in catalogue order, with absent optionals where the event has them.
std::vector<Row> table() {
    // Where a row holds several counts they mostly differ, so that swapped fields are noticed:
    // WorkspaceSnapshot{1, 2, 3} must give total 1, active 2 and archived 3. An absent optional
    // still produces its key, with null as the value, as in the tutorial_toggled row. An empty
    // string is kept as well: the context_created row expects `"context_id":""`. The keys are the
    // collector's names, which can differ from the wire names that the reader accepts.
    return {
        {AppLaunched{true}, "app_launched", R"({"app_is_first_launch":true})"},
        {ShellSessionEnded{5, ShellSessionEndReason::Closed}, "shell_session_ended",
         R"({"shell_session_duration_ms":5,"shell_session_end_reason":"closed"})"},
        {WorkspaceSnapshot{1, 2, 3}, "workspace_snapshot",
         R"({"workspace_total_count":1,"workspace_active_count":2,"workspace_archived_count":3})"},
        {ContextCreated{"", ContextKind::Local}, "context_created", R"({"context_id":"","context_kind":"local"})"},
        {ContextEntered{"c", ContextKind::Shared}, "context_entered", R"({"context_id":"c","context_kind":"shared"})"},
        {ContextExited{"c", ContextKind::Local, ContextExitReason::AppExit, 9}, "context_exited",
         R"({"context_id":"c","context_kind":"local","context_exit_reason":"app_exit","context_visit_duration_ms":9})"},
        {EntityAdded{"c", CanvasEntityKind::Split}, "entity_added", R"({"context_id":"c","entity_kind":"split"})"},
        {MessengerSignedIn{MessengerKind::Telegram}, "messenger_signed_in", R"({"messenger_kind":"telegram"})"},
        {MessengerSignedOut{MessengerKind::External}, "messenger_signed_out", R"({"messenger_kind":"external"})"},
        {MessengerContactAdded{"c", MessengerKind::Telegram, MessengerContactSource::ChatList}, "messenger_contact_added",
         R"({"context_id":"c","messenger_kind":"telegram","messenger_contact_source":"chat_list"})"},
        {MessengerChatOpened{"c", MessengerKind::Telegram, ChatOpenSource::Search}, "messenger_chat_opened",
         R"({"context_id":"c","messenger_kind":"telegram","messenger_chat_open_source":"search"})"},
        {AppSignedIn{}, "app_signed_in", R"({})"},
        {AppSignedOut{}, "app_signed_out", R"({})"},
        {CanvasAppOpened{"c"}, "canvas_app_opened", R"({"context_id":"c"})"},
        {CanvasAppClosed{"c", 7}, "canvas_app_closed", R"({"context_id":"c","canvas_app_duration_ms":7})"},
        {ContextSnapshot{"c", 1, 2, 3, 4, 5}, "context_snapshot",
         R"({"context_id":"c","context_apps_count":1,"context_files_count":2,"context_notes_count":3,"context_splits_count":4,"context_contacts_count":5})"},
        {TutorialScenarioStarted{"s", "t"}, "tutorial_scenario_started",
         R"({"tutorial_scenario_id":"s","tutorial_trigger_id":"t"})"},
        {TutorialScenarioFinished{"s", "f", TutorialScenarioFinishKind::Silent, 2, 3, 4}, "tutorial_scenario_finished",
         R"({"tutorial_scenario_id":"s","tutorial_step_id":"f","tutorial_scenario_finish_kind":"silent","tutorial_scenario_finish_sessions":2,"tutorial_scenario_finish_active_ms":3,"tutorial_scenario_finish_duration_ms":4})"},
        {TutorialStepStarted{"s", "p", 3}, "tutorial_step_started",
         R"({"tutorial_scenario_id":"s","tutorial_step_id":"p","tutorial_step_index":3})"},
        {TutorialStepFinished{"s", "p", 3, TutorialStepFinishKind::Dismissed, 1, 2, 3}, "tutorial_step_finished",
         R"({"tutorial_scenario_id":"s","tutorial_step_id":"p","tutorial_step_index":3,"tutorial_step_finish_kind":"dismissed","tutorial_step_finish_sessions":1,"tutorial_step_finish_active_ms":2,"tutorial_step_finish_duration_ms":3})"},
        {TutorialStepBypassed{"s", "p", 0, TutorialStepBypassKind::BehindMilestone}, "tutorial_step_bypassed",
         R"({"tutorial_scenario_id":"s","tutorial_step_id":"p","tutorial_step_index":0,"tutorial_step_bypass_kind":"behind_milestone"})"},
        {TutorialCustomAction{"s", "p", "a"}, "tutorial_custom_action",
         R"({"tutorial_scenario_id":"s","tutorial_step_id":"p","tutorial_custom_action_id":"a"})"},
        {TutorialLinkOpened{"s", "p", "https://x.test/"}, "tutorial_link_opened",
         R"({"tutorial_scenario_id":"s","tutorial_step_id":"p","tutorial_link_url":"https://x.test/"})"},
        {TutorialToggled{false, TutorialToggleSource::Dialog, std::nullopt, std::nullopt}, "tutorial_toggled",
         R"({"tutorial_enabled":false,"tutorial_source":"dialog","tutorial_scenario_id":null,"tutorial_step_id":null})"},
        {TutorialProgressSnapshot{1, 2, 3, 4, 5, true}, "tutorial_progress_snapshot",
         R"({"tutorial_completed_scenarios":1,"tutorial_scenarios_in_progress":2,"tutorial_total_scenarios":3,"tutorial_completed_steps":4,"tutorial_total_steps":5,"tutorial_enabled":true})"},
        {SurfaceOpened{Surface::FileBrowser, SurfaceSource::ContextMenu, "c"}, "surface_opened",
         R"({"surface_name":"file_browser","surface_source":"context_menu","context_id":"c"})"},
        {MessengerSelected{"c", MessengerKind::External}, "messenger_selected",
         R"({"context_id":"c","messenger_kind":"external"})"},
        {FileBrowserOsOpened{"c"}, "file_browser_os_opened", R"({"context_id":"c"})"},
        {FileAddedToContext{2, "c"}, "file_added_to_context", R"({"file_added_count":2,"context_id":"c"})"},
        {FolderLinksAddedToContext{3, "c"}, "folder_links_added_to_context",
         R"({"folder_links_added_count":3,"context_id":"c"})"},
        {FileOpened{FileOpenKind::SystemApp, "c"}, "file_opened", R"({"file_open_kind":"system_app","context_id":"c"})"},
        {FileBrowserFolderOpened{FileBrowserFolder::Trash, "c"}, "file_browser_folder_opened",
         R"({"file_browser_folder":"trash","context_id":"c"})"},
        {FileDownloaded{"c"}, "file_downloaded", R"({"context_id":"c"})"},
        {DownloadsToFileBrowser{"c"}, "downloads_to_file_browser", R"({"context_id":"c"})"},
        {SearchOpened{SearchPlace::Split, std::nullopt}, "search_opened", R"({"search_place":"split","context_id":null})"},
        {ContextSearchResultOpened{ContextSearchResultKind::QueryHistory, "c"}, "context_search_result_opened",
         R"({"context_search_result_kind":"query_history","context_id":"c"})"},
        {MainSearchContextOpened{MainSearchTarget::Entity, MainSearchFocusKind::MessengerChat},
         "main_search_context_opened", R"({"main_search_target":"entity","main_search_focus_kind":"messenger_chat"})"},
        {NotificationShown{AnalyticsNotificationKind::PasswordsImport, NotificationShownSurface::AppToast, std::nullopt},
         "notification_shown",
         R"({"notification_kind":"passwords_import","notification_shown_surface":"app_toast","context_id":null})"},
        {NotificationClicked{NotificationClickTarget::AgentChat, "c"}, "notification_clicked",
         R"({"notification_click_target":"agent_chat","context_id":"c"})"},
        {WindowModeChanged{WindowMode::Windowed, WindowModeSource::FileInSystemApp}, "window_mode_changed",
         R"({"window_mode":"windowed","window_mode_source":"file_in_system_app"})"},
        {MainMenuItemOpened{MainMenuItem::HelpCenter, std::nullopt}, "main_menu_item_opened",
         R"({"main_menu_item":"help_center","main_menu_subitem":null})"},
        {PasswordEntryChanged{PasswordChangeKind::Removed}, "password_entry_changed",
         R"({"password_change_kind":"removed"})"},
    };
}

// Adds nothing to the base fixture; it gives the two tests below a suite name of their own and
// access to make_client().
class EventTable : public testing::AnalyticsFixture {};

TEST_F(EventTable, EveryEventMapsToItsOwnKeysInOrderThenTheEightCommonKeys) {
    // The order of this list counts, because it is compared as a vector with the keys found at the
    // end of each prepared record.
    const std::vector<std::string> common = {
        "$process_person_profile", "analytics_session_id",    "analytics_schema_version",
        "analytics_app_version",   "analytics_build_channel", "analytics_arch",
        "analytics_auth_status",   "analytics_telegram_status"};
    auto rows = table();
    // A wrong size ends the test before the loop. Together with the index check inside the loop,
    // it means that no two rows can hold the same event kind.
    ASSERT_EQ(rows.size(), kAnalyticsEventCount);
    auto client = make_client();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        EXPECT_EQ(row.event.index(), i) << row.name << " stands out of catalogue order";
        auto prepared = client->prepare(row.event);
        EXPECT_EQ(prepared.event, row.name);
        Json own = Json::object();
        std::vector<std::string> tail;
        std::size_t at = 0;
        // What remains after the common keys belongs to the event: app_launched has 9 properties
        // in total, so 9 - 8 = 1 is its own, while app_signed_in has 8 and so none. If a record
        // had fewer than eight, the unsigned subtraction would wrap to a huge number, each key
        // would land in `own`, and the tail comparison would fail.
        const std::size_t own_count = prepared.properties.size() - common.size();
        // The split by position relies on Json walking its keys in the order they were inserted,
        // with the event's own keys put in before the common ones.
        for (auto& [key, value] : prepared.properties.items()) {
            // The counter is compared before it is raised: with own_count 1, the key at position 0
            // goes to `own` and those from position 1 on go to the tail.
            if (at++ < own_count) own[key] = value;
            else tail.push_back(key);
        }
        // Comparing dumped text makes key order part of the expectation, which a comparison of
        // objects need not do.
        EXPECT_EQ(own.dump(), row.properties) << row.name;
        // For the common part just the key names and their order are checked here, not the values.
        EXPECT_EQ(tail, common) << row.name;
    }
}

// The wire writer and the reader agree on every sample: what the program builds, the pages may send.
TEST_F(EventTable, EverySampleReadsBackFromItsWireForm) {
    for (const auto& row : table()) {
        auto text = wire::to_text(row.event);
        auto back = analytics_event_deserialize(MUST(wire::parse_value(text)));
        // Stops the test on a refused sample, since `back` is dereferenced next; the message shows
        // the wire text together with the reader's complaint.
        ASSERT_TRUE(back.has_value()) << text << ": " << back.error().render();
        // Both events are compared in collector form, a pair of name and properties, so a sample
        // that came back as another kind or with a changed value is caught without the event types
        // needing an equality operator.
        EXPECT_EQ(analytics_event_properties(*back), analytics_event_properties(row.event)) << text;
    }
}

} // namespace
} // namespace merivane::analytics
