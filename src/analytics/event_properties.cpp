/*
 * Translates each typed event into its name and a JSON object of properties. A visitor holds one
 * overload per event type and fills a small builder, whose typed add functions settle how text,
 * numbers, enums and absent values are written. The finished object is moved out once, and the
 * client adds the common properties to it afterwards.
 */
#include "analytics/event_properties.hpp"

namespace merivane::analytics {

namespace {

// Builds one event's properties; each value is converted explicitly, never by the record's own
// wire form.
class Properties {
public:
    Properties& add(const char* key, const std::string& text) { return put(key, text); }
    // An absent value is written as JSON null and not left out, so an event has the same keys
    // whether or not its optional fields are set.
    Properties& add(const char* key, const std::optional<std::string>& text) {
        return text ? put(key, *text) : put(key, nullptr);
    }
    // A string literal passed as the value would land here, because pointer to bool beats the
    // conversion to std::string. Text has to arrive as a std::string.
    Properties& add(const char* key, bool value) { return put(key, value); }
    // Counts and durations need exactly these two unsigned types: a plain int fits bool and both
    // integer overloads equally well and does not compile.
    Properties& add(const char* key, std::uint32_t count) { return put(key, count); }
    Properties& add(const char* key, std::uint64_t duration_ms) { return put(key, duration_ms); }
    // Enums go out by name and not by number, so reordering an enum's values does not change what
    // is sent.
    template <class E>
        requires std::is_enum_v<E>
    Properties& add(const char* key, E value) {
        return put(key, analytics_enum_name(value));
    }
    template <class E>
        requires std::is_enum_v<E>
    Properties& add(const char* key, const std::optional<E>& value) {
        return value ? put(key, analytics_enum_name(*value)) : put(key, nullptr);
    }
    // Moves the object out, so the builder is spent afterwards; it is called once, after the
    // visit.
    Json take() { return std::move(json_); }

private:
    template <class V>
    Properties& put(const char* key, V&& value) {
        // Adding a key twice keeps only the last value.
        json_[key] = std::forward<V>(value);
        return *this;
    }
    Json json_ = Json::object();
};

// The mapping table: one line per event, its collector keys in order.
struct Table {
    Properties p;

    void operator()(const AppLaunched& e) { p.add("app_is_first_launch", e.is_first_launch); }
    // The duration is passed on in milliseconds without rounding: 65000 stays 65000.
    void operator()(const ShellSessionEnded& e) {
        p.add("shell_session_duration_ms", e.duration_ms).add("shell_session_end_reason", e.end_reason);
    }
    // The three counts are sent as given; nothing here checks that active and archived add up to
    // the total.
    void operator()(const WorkspaceSnapshot& e) {
        p.add("workspace_total_count", e.total).add("workspace_active_count", e.active).add("workspace_archived_count", e.archived);
    }
    // The created, entered and exited events share the keys context_id and context_kind, so one
    // context can be followed through all three.
    void operator()(const ContextCreated& e) { p.add("context_id", e.context_id).add("context_kind", e.kind); }
    void operator()(const ContextEntered& e) { p.add("context_id", e.context_id).add("context_kind", e.kind); }
    void operator()(const ContextExited& e) {
        p.add("context_id", e.context_id).add("context_kind", e.kind).add("context_exit_reason", e.reason)
            .add("context_visit_duration_ms", e.visit_duration_ms);
    }
    // The field named kind has no fixed key: here it becomes entity_kind, in the context events
    // context_kind. Choose the key by the event, not by the field.
    void operator()(const EntityAdded& e) { p.add("context_id", e.context_id).add("entity_kind", e.kind); }
    void operator()(const MessengerSignedIn& e) { p.add("messenger_kind", e.messenger); }
    void operator()(const MessengerSignedOut& e) { p.add("messenger_kind", e.messenger); }
    void operator()(const MessengerContactAdded& e) {
        p.add("context_id", e.context_id).add("messenger_kind", e.messenger).add("messenger_contact_source", e.source);
    }
    void operator()(const MessengerChatOpened& e) {
        p.add("context_id", e.context_id).add("messenger_kind", e.messenger).add("messenger_chat_open_source", e.source);
    }
    // Nothing of its own to send: the object stays empty here, and prepare still adds the common
    // properties, the sign-in status among them.
    void operator()(const AppSignedIn&) {}
    void operator()(const AppSignedOut&) {}
    void operator()(const CanvasAppOpened& e) { p.add("context_id", e.context_id); }
    void operator()(const CanvasAppClosed& e) {
        p.add("context_id", e.context_id).add("canvas_app_duration_ms", e.duration_ms);
    }
    // Each count has its own key and a zero is sent as 0, so an empty context differs from a
    // missing value.
    void operator()(const ContextSnapshot& e) {
        p.add("context_id", e.context_id).add("context_apps_count", e.apps).add("context_files_count", e.files)
            .add("context_notes_count", e.notes).add("context_splits_count", e.splits)
            .add("context_contacts_count", e.contacts);
    }
    void operator()(const TutorialScenarioStarted& e) {
        p.add("tutorial_scenario_id", e.scenario_id).add("tutorial_trigger_id", e.trigger_id);
    }
    // The step at which the scenario finished goes out under the general key tutorial_step_id.
    // Active and total time have separate keys; swapping them would still give a plausible event,
    // so match each by name.
    void operator()(const TutorialScenarioFinished& e) {
        p.add("tutorial_scenario_id", e.scenario_id).add("tutorial_step_id", e.finish_step_id)
            .add("tutorial_scenario_finish_kind", e.kind).add("tutorial_scenario_finish_sessions", e.finish_sessions)
            .add("tutorial_scenario_finish_active_ms", e.active_ms)
            .add("tutorial_scenario_finish_duration_ms", e.duration_ms);
    }
    // The index is sent exactly as the record holds it; no offset is added here.
    void operator()(const TutorialStepStarted& e) {
        p.add("tutorial_scenario_id", e.scenario_id).add("tutorial_step_id", e.step_id)
            .add("tutorial_step_index", e.step_index);
    }
    void operator()(const TutorialStepFinished& e) {
        p.add("tutorial_scenario_id", e.scenario_id).add("tutorial_step_id", e.step_id)
            .add("tutorial_step_index", e.step_index).add("tutorial_step_finish_kind", e.kind)
            .add("tutorial_step_finish_sessions", e.finish_sessions).add("tutorial_step_finish_active_ms", e.active_ms)
            .add("tutorial_step_finish_duration_ms", e.duration_ms);
    }
    // A bypass has its own kind key and no times or session count, which keeps it apart from a
    // finished step in the collected data.
    void operator()(const TutorialStepBypassed& e) {
        p.add("tutorial_scenario_id", e.scenario_id).add("tutorial_step_id", e.step_id)
            .add("tutorial_step_index", e.step_index).add("tutorial_step_bypass_kind", e.kind);
    }
    void operator()(const TutorialCustomAction& e) {
        p.add("tutorial_scenario_id", e.scenario_id).add("tutorial_step_id", e.step_id)
            .add("tutorial_custom_action_id", e.custom_action_id);
    }
    void operator()(const TutorialLinkOpened& e) {
        p.add("tutorial_scenario_id", e.scenario_id).add("tutorial_step_id", e.step_id).add("tutorial_link_url", e.url);
    }
    // tutorial_enabled is also a key of the progress snapshot, so the setting reads the same from
    // both events.
    void operator()(const TutorialToggled& e) {
        p.add("tutorial_enabled", e.enabled).add("tutorial_source", e.source)
            .add("tutorial_scenario_id", e.scenario_id).add("tutorial_step_id", e.step_id);
    }
    void operator()(const TutorialProgressSnapshot& e) {
        p.add("tutorial_completed_scenarios", e.completed_scenarios)
            .add("tutorial_scenarios_in_progress", e.scenarios_in_progress)
            .add("tutorial_total_scenarios", e.total_scenarios).add("tutorial_completed_steps", e.completed_steps)
            .add("tutorial_total_steps", e.total_steps).add("tutorial_enabled", e.enabled);
    }
    // The surface is stored as surface_name here, while a shown notification uses
    // notification_shown_surface.
    void operator()(const SurfaceOpened& e) {
        p.add("surface_name", e.surface).add("surface_source", e.source).add("context_id", e.context_id);
    }
    void operator()(const MessengerSelected& e) { p.add("context_id", e.context_id).add("messenger_kind", e.messenger); }
    void operator()(const FileBrowserOsOpened& e) { p.add("context_id", e.context_id); }
    // The count travels as a number on a single event: three files give file_added_count 3.
    void operator()(const FileAddedToContext& e) { p.add("file_added_count", e.count).add("context_id", e.context_id); }
    void operator()(const FolderLinksAddedToContext& e) {
        p.add("folder_links_added_count", e.count).add("context_id", e.context_id);
    }
    void operator()(const FileOpened& e) { p.add("file_open_kind", e.kind).add("context_id", e.context_id); }
    void operator()(const FileBrowserFolderOpened& e) {
        p.add("file_browser_folder", e.folder).add("context_id", e.context_id);
    }
    void operator()(const FileDownloaded& e) { p.add("context_id", e.context_id); }
    void operator()(const DownloadsToFileBrowser& e) { p.add("context_id", e.context_id); }
    void operator()(const SearchOpened& e) { p.add("search_place", e.place).add("context_id", e.context_id); }
    void operator()(const ContextSearchResultOpened& e) {
        p.add("context_search_result_kind", e.kind).add("context_id", e.context_id);
    }
    // Unlike the two search events above, this one carries no context_id; it sends only the target
    // and the focus kind.
    void operator()(const MainSearchContextOpened& e) {
        p.add("main_search_target", e.target).add("main_search_focus_kind", e.focus_kind);
    }
    void operator()(const NotificationShown& e) {
        p.add("notification_kind", e.kind).add("notification_shown_surface", e.surface).add("context_id", e.context_id);
    }
    // Here target becomes notification_click_target, though the main search event writes its own
    // target as main_search_target.
    void operator()(const NotificationClicked& e) {
        p.add("notification_click_target", e.target).add("context_id", e.context_id);
    }
    void operator()(const WindowModeChanged& e) { p.add("window_mode", e.mode).add("window_mode_source", e.source); }
    void operator()(const MainMenuItemOpened& e) { p.add("main_menu_item", e.item).add("main_menu_subitem", e.subitem); }
    // Only the kind of change leaves the program; nothing that identifies the entry is added.
    void operator()(const PasswordEntryChanged& e) { p.add("password_change_kind", e.kind); }
};

} // namespace

std::pair<std::string, Json> analytics_event_properties(const AnalyticsEvent& event) {
    Table table;
    // The table is passed as a named object, so the visitor fills this one and its properties can
    // be taken below. std::visit needs an overload for every alternative, so a new event type
    // without a line in the table does not compile.
    std::visit(table, static_cast<const AnalyticsEvent::variant&>(event));
    return {analytics_event_name(event), table.p.take()};
}

} // namespace merivane::analytics
