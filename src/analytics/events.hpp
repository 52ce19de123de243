#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/json/wire.hpp"
#include "support/result.hpp"

// The catalogue of analytics events that the pages report and the program raises itself: the
// 42 events in catalogue order, their property records and the enumerations among their values.
// The wire forms come from the descriptors below; the mapping to what the collector receives is
// event_properties.hpp.
namespace merivane::analytics {

// ---- enumerations (wire names: the value names in snake_case) ----

enum class ShellSessionEndReason : std::uint8_t { Minimized, Closed };
enum class ContextKind : std::uint8_t { Local, Shared };
enum class ContextExitReason : std::uint8_t { Switched, Home, Removed, Minimized, AppExit };
enum class CanvasEntityKind : std::uint8_t { App, File, Note, Split };
enum class MessengerKind : std::uint8_t { Telegram, External };
enum class MessengerContactSource : std::uint8_t { ChatList, Link };
enum class ChatOpenSource : std::uint8_t { ChatList, Notification, Search };
enum class TutorialScenarioFinishKind : std::uint8_t { Done, Skipped, Reset, Silent };
enum class TutorialStepFinishKind : std::uint8_t { Button, Action, Skipped, Passed, Reset, Silent, Dismissed };
enum class TutorialStepBypassKind : std::uint8_t { Ahead, BehindMilestone, Unseen, Silent };
enum class TutorialToggleSource : std::uint8_t { Dialog, Settings, Reset };
enum class Surface : std::uint8_t { Messenger, FileBrowser, Downloads, Agent };
enum class SurfaceSource : std::uint8_t { Dock, Canvas, Notification, ContextMenu, Search, Downloads, DownloadsFinished };
enum class FileOpenKind : std::uint8_t { Canvas, SystemApp };
enum class FileBrowserFolder : std::uint8_t { Downloads, Trash };
enum class SearchPlace : std::uint8_t { Home, Context, Split };
enum class ContextSearchResultKind : std::uint8_t {
    Query, Url, CanvasApp, CanvasSplit, CanvasNote, MessengerChat, SitePreset, Tool, QueryHistory
};
enum class MainSearchTarget : std::uint8_t { Context, Entity };
enum class MainSearchFocusKind : std::uint8_t { CanvasApp, CanvasSplit, CanvasNote, MessengerChat };
enum class AnalyticsNotificationKind : std::uint8_t {
    Messenger, Cef, Os, AgentReply, AgentRequest, AppUpdate, PasswordsImport
};
enum class NotificationShownSurface : std::uint8_t { Os, AppToast };
enum class NotificationClickTarget : std::uint8_t { Chat, Site, AgentChat, AppUpdate, PasswordsList };
enum class WindowMode : std::uint8_t { Fullscreen, Windowed };
enum class WindowModeSource : std::uint8_t { Menu, Shortcut, System, AuthChange, FileInSystemApp, ExternalLink };
enum class MainMenuItem : std::uint8_t { Settings, Passwords, Archive, Support, HelpCenter };
enum class PasswordsMenuItem : std::uint8_t { List, Checkup, Settings };
enum class PasswordChangeKind : std::uint8_t { Added, Changed, Removed };

// ---- property records, one per event (the two sign-in events carry none) ----
// Identifiers are plain text, never parsed; durations are milliseconds.

struct AppLaunched {
    bool is_first_launch = false;
};
struct ShellSessionEnded {
    std::uint64_t duration_ms = 0;
    ShellSessionEndReason end_reason{};
};
struct WorkspaceSnapshot {
    std::uint32_t total = 0;
    std::uint32_t active = 0;
    std::uint32_t archived = 0;
};
struct ContextCreated {
    std::string context_id;
    ContextKind kind{};
};
struct ContextEntered {
    std::string context_id;
    ContextKind kind{};
};
struct ContextExited {
    std::string context_id;
    ContextKind kind{};
    ContextExitReason reason{};
    std::uint64_t visit_duration_ms = 0;
};
struct EntityAdded {
    std::string context_id;
    CanvasEntityKind kind{};
};
struct MessengerSignedIn {
    MessengerKind messenger{};
};
struct MessengerSignedOut {
    MessengerKind messenger{};
};
struct MessengerContactAdded {
    std::string context_id;
    MessengerKind messenger{};
    MessengerContactSource source{};
};
struct MessengerChatOpened {
    std::string context_id;
    MessengerKind messenger{};
    ChatOpenSource source{};
};
struct AppSignedIn {};
struct AppSignedOut {};
struct CanvasAppOpened {
    std::string context_id;
};
struct CanvasAppClosed {
    std::string context_id;
    std::uint64_t duration_ms = 0;
};
struct ContextSnapshot {
    std::string context_id;
    std::uint32_t apps = 0;
    std::uint32_t files = 0;
    std::uint32_t notes = 0;
    std::uint32_t splits = 0;
    std::uint32_t contacts = 0;
};
struct TutorialScenarioStarted {
    std::string scenario_id;
    std::string trigger_id;
};
struct TutorialScenarioFinished {
    std::string scenario_id;
    std::string finish_step_id;
    TutorialScenarioFinishKind kind{};
    std::uint32_t finish_sessions = 0;
    std::uint64_t active_ms = 0;
    std::uint64_t duration_ms = 0;
};
struct TutorialStepStarted {
    std::string scenario_id;
    std::string step_id;
    std::uint32_t step_index = 0;
};
struct TutorialStepFinished {
    std::string scenario_id;
    std::string step_id;
    std::uint32_t step_index = 0;
    TutorialStepFinishKind kind{};
    std::uint32_t finish_sessions = 0;
    std::uint64_t active_ms = 0;
    std::uint64_t duration_ms = 0;
};
struct TutorialStepBypassed {
    std::string scenario_id;
    std::string step_id;
    std::uint32_t step_index = 0;
    TutorialStepBypassKind kind{};
};
struct TutorialCustomAction {
    std::string scenario_id;
    std::string step_id;
    std::string custom_action_id;
};
struct TutorialLinkOpened {
    std::string scenario_id;
    std::string step_id;
    std::string url;
};
struct TutorialToggled {
    bool enabled = false;
    TutorialToggleSource source{};
    std::optional<std::string> scenario_id;
    std::optional<std::string> step_id;
};
struct TutorialProgressSnapshot {
    std::uint32_t completed_scenarios = 0;
    std::uint32_t scenarios_in_progress = 0;
    std::uint32_t total_scenarios = 0;
    std::uint32_t completed_steps = 0;
    std::uint32_t total_steps = 0;
    bool enabled = false;
};
struct SurfaceOpened {
    Surface surface{};
    SurfaceSource source{};
    std::optional<std::string> context_id;
};
struct MessengerSelected {
    std::string context_id;
    MessengerKind messenger{};
};
struct FileBrowserOsOpened {
    std::string context_id;
};
struct FileAddedToContext {
    std::uint32_t count = 0;
    std::string context_id;
};
struct FolderLinksAddedToContext {
    std::uint32_t count = 0;
    std::string context_id;
};
struct FileOpened {
    FileOpenKind kind{};
    std::string context_id;
};
struct FileBrowserFolderOpened {
    FileBrowserFolder folder{};
    std::string context_id;
};
struct FileDownloaded {
    std::string context_id;
};
struct DownloadsToFileBrowser {
    std::string context_id;
};
struct SearchOpened {
    SearchPlace place{};
    std::optional<std::string> context_id;
};
struct ContextSearchResultOpened {
    ContextSearchResultKind kind{};
    std::string context_id;
};
struct MainSearchContextOpened {
    MainSearchTarget target{};
    std::optional<MainSearchFocusKind> focus_kind;
};
struct NotificationShown {
    AnalyticsNotificationKind kind{};
    NotificationShownSurface surface{};
    std::optional<std::string> context_id;
};
struct NotificationClicked {
    NotificationClickTarget target{};
    std::optional<std::string> context_id;
};
struct WindowModeChanged {
    WindowMode mode{};
    WindowModeSource source{};
};
struct MainMenuItemOpened {
    MainMenuItem item{};
    std::optional<PasswordsMenuItem> subitem;
};
struct PasswordEntryChanged {
    PasswordChangeKind kind{};
};

// One analytics event: the alternative's position is the event's catalogue index (0 to 41).
// On the wire {"event": snake_case name, "properties": record} or [name, record]; the two
// sign-in events take no properties (absent or null).
struct AnalyticsEvent
    : std::variant<AppLaunched, ShellSessionEnded, WorkspaceSnapshot, ContextCreated, ContextEntered, ContextExited,
                   EntityAdded, MessengerSignedIn, MessengerSignedOut, MessengerContactAdded, MessengerChatOpened,
                   AppSignedIn, AppSignedOut, CanvasAppOpened, CanvasAppClosed, ContextSnapshot,
                   TutorialScenarioStarted, TutorialScenarioFinished, TutorialStepStarted, TutorialStepFinished,
                   TutorialStepBypassed, TutorialCustomAction, TutorialLinkOpened, TutorialToggled,
                   TutorialProgressSnapshot, SurfaceOpened, MessengerSelected, FileBrowserOsOpened,
                   FileAddedToContext, FolderLinksAddedToContext, FileOpened, FileBrowserFolderOpened, FileDownloaded,
                   DownloadsToFileBrowser, SearchOpened, ContextSearchResultOpened, MainSearchContextOpened,
                   NotificationShown, NotificationClicked, WindowModeChanged, MainMenuItemOpened,
                   PasswordEntryChanged> {
    using variant::variant;
};

inline constexpr std::size_t kAnalyticsEventCount = 42;

// Reads the pages' "event" argument. No side effects; any thread.
Result<AnalyticsEvent> analytics_event_deserialize(const wire::JsonValue& value);

// The event's snake_case wire name ("app_launched", ...).
const std::string& analytics_event_name(const AnalyticsEvent& event);

} // namespace merivane::analytics

namespace merivane::wire {

// Variant names are declared as spelled in C++; the wire form is their snake_case.
#define MERIVANE_ANALYTICS_UNIT(value) unit(#value, E::value)
#define MERIVANE_ANALYTICS_ENUM(Type, ...)                \
    MERIVANE_DESCRIBE(analytics::Type) {                  \
        static constexpr std::string_view module = "analytics::events"; \
        static constexpr auto rename = Rename::SnakeCase; \
        static constexpr auto variants = wire::variants(__VA_ARGS__); \
    }

#define U MERIVANE_ANALYTICS_UNIT
MERIVANE_ANALYTICS_ENUM(ShellSessionEndReason, U(Minimized), U(Closed));
MERIVANE_ANALYTICS_ENUM(ContextKind, U(Local), U(Shared));
MERIVANE_ANALYTICS_ENUM(ContextExitReason, U(Switched), U(Home), U(Removed), U(Minimized), U(AppExit));
MERIVANE_ANALYTICS_ENUM(CanvasEntityKind, U(App), U(File), U(Note), U(Split));
MERIVANE_ANALYTICS_ENUM(MessengerKind, U(Telegram), U(External));
MERIVANE_ANALYTICS_ENUM(MessengerContactSource, U(ChatList), U(Link));
MERIVANE_ANALYTICS_ENUM(ChatOpenSource, U(ChatList), U(Notification), U(Search));
MERIVANE_ANALYTICS_ENUM(TutorialScenarioFinishKind, U(Done), U(Skipped), U(Reset), U(Silent));
MERIVANE_ANALYTICS_ENUM(TutorialStepFinishKind, U(Button), U(Action), U(Skipped), U(Passed), U(Reset), U(Silent),
                        U(Dismissed));
MERIVANE_ANALYTICS_ENUM(TutorialStepBypassKind, U(Ahead), U(BehindMilestone), U(Unseen), U(Silent));
MERIVANE_ANALYTICS_ENUM(TutorialToggleSource, U(Dialog), U(Settings), U(Reset));
MERIVANE_ANALYTICS_ENUM(Surface, U(Messenger), U(FileBrowser), U(Downloads), U(Agent));
MERIVANE_ANALYTICS_ENUM(SurfaceSource, U(Dock), U(Canvas), U(Notification), U(ContextMenu), U(Search), U(Downloads),
                        U(DownloadsFinished));
MERIVANE_ANALYTICS_ENUM(FileOpenKind, U(Canvas), U(SystemApp));
MERIVANE_ANALYTICS_ENUM(FileBrowserFolder, U(Downloads), U(Trash));
MERIVANE_ANALYTICS_ENUM(SearchPlace, U(Home), U(Context), U(Split));
MERIVANE_ANALYTICS_ENUM(ContextSearchResultKind, U(Query), U(Url), U(CanvasApp), U(CanvasSplit), U(CanvasNote),
                        U(MessengerChat), U(SitePreset), U(Tool), U(QueryHistory));
MERIVANE_ANALYTICS_ENUM(MainSearchTarget, U(Context), U(Entity));
MERIVANE_ANALYTICS_ENUM(MainSearchFocusKind, U(CanvasApp), U(CanvasSplit), U(CanvasNote), U(MessengerChat));
MERIVANE_ANALYTICS_ENUM(AnalyticsNotificationKind, U(Messenger), U(Cef), U(Os), U(AgentReply), U(AgentRequest),
                        U(AppUpdate), U(PasswordsImport));
MERIVANE_ANALYTICS_ENUM(NotificationShownSurface, U(Os), U(AppToast));
MERIVANE_ANALYTICS_ENUM(NotificationClickTarget, U(Chat), U(Site), U(AgentChat), U(AppUpdate), U(PasswordsList));
MERIVANE_ANALYTICS_ENUM(WindowMode, U(Fullscreen), U(Windowed));
MERIVANE_ANALYTICS_ENUM(WindowModeSource, U(Menu), U(Shortcut), U(System), U(AuthChange), U(FileInSystemApp),
                        U(ExternalLink));
MERIVANE_ANALYTICS_ENUM(MainMenuItem, U(Settings), U(Passwords), U(Archive), U(Support), U(HelpCenter));
MERIVANE_ANALYTICS_ENUM(PasswordsMenuItem, U(List), U(Checkup), U(Settings));
MERIVANE_ANALYTICS_ENUM(PasswordChangeKind, U(Added), U(Changed), U(Removed));
#undef U
#undef MERIVANE_ANALYTICS_ENUM
#undef MERIVANE_ANALYTICS_UNIT

// Property records: keys as declared, unknown keys skipped, every property required unless
// declared optional (absent or null: none).
#define MERIVANE_ANALYTICS_RECORD(Type, ...)                   \
    MERIVANE_DESCRIBE(analytics::Type) {                       \
        static constexpr std::string_view module = "analytics::events"; \
        static constexpr auto fields = wire::fields(__VA_ARGS__); \
    }

#define R(key) required(#key, &T::key)
#define O(key) optional(#key, &T::key)
MERIVANE_ANALYTICS_RECORD(AppLaunched, R(is_first_launch));
MERIVANE_ANALYTICS_RECORD(ShellSessionEnded, R(duration_ms), R(end_reason));
MERIVANE_ANALYTICS_RECORD(WorkspaceSnapshot, R(total), R(active), R(archived));
MERIVANE_ANALYTICS_RECORD(ContextCreated, R(context_id), R(kind));
MERIVANE_ANALYTICS_RECORD(ContextEntered, R(context_id), R(kind));
MERIVANE_ANALYTICS_RECORD(ContextExited, R(context_id), R(kind), R(reason), R(visit_duration_ms));
MERIVANE_ANALYTICS_RECORD(EntityAdded, R(context_id), R(kind));
MERIVANE_ANALYTICS_RECORD(MessengerSignedIn, R(messenger));
MERIVANE_ANALYTICS_RECORD(MessengerSignedOut, R(messenger));
MERIVANE_ANALYTICS_RECORD(MessengerContactAdded, R(context_id), R(messenger), R(source));
MERIVANE_ANALYTICS_RECORD(MessengerChatOpened, R(context_id), R(messenger), R(source));
MERIVANE_ANALYTICS_RECORD(CanvasAppOpened, R(context_id));
MERIVANE_ANALYTICS_RECORD(CanvasAppClosed, R(context_id), R(duration_ms));
MERIVANE_ANALYTICS_RECORD(ContextSnapshot, R(context_id), R(apps), R(files), R(notes), R(splits), R(contacts));
MERIVANE_ANALYTICS_RECORD(TutorialScenarioStarted, R(scenario_id), R(trigger_id));
MERIVANE_ANALYTICS_RECORD(TutorialScenarioFinished, R(scenario_id), R(finish_step_id), R(kind), R(finish_sessions),
                          R(active_ms), R(duration_ms));
MERIVANE_ANALYTICS_RECORD(TutorialStepStarted, R(scenario_id), R(step_id), R(step_index));
MERIVANE_ANALYTICS_RECORD(TutorialStepFinished, R(scenario_id), R(step_id), R(step_index), R(kind), R(finish_sessions),
                          R(active_ms), R(duration_ms));
MERIVANE_ANALYTICS_RECORD(TutorialStepBypassed, R(scenario_id), R(step_id), R(step_index), R(kind));
MERIVANE_ANALYTICS_RECORD(TutorialCustomAction, R(scenario_id), R(step_id), R(custom_action_id));
MERIVANE_ANALYTICS_RECORD(TutorialLinkOpened, R(scenario_id), R(step_id), R(url));
MERIVANE_ANALYTICS_RECORD(TutorialToggled, R(enabled), R(source), O(scenario_id), O(step_id));
MERIVANE_ANALYTICS_RECORD(TutorialProgressSnapshot, R(completed_scenarios), R(scenarios_in_progress),
                          R(total_scenarios), R(completed_steps), R(total_steps), R(enabled));
MERIVANE_ANALYTICS_RECORD(SurfaceOpened, R(surface), R(source), O(context_id));
MERIVANE_ANALYTICS_RECORD(MessengerSelected, R(context_id), R(messenger));
MERIVANE_ANALYTICS_RECORD(FileBrowserOsOpened, R(context_id));
MERIVANE_ANALYTICS_RECORD(FileAddedToContext, R(count), R(context_id));
MERIVANE_ANALYTICS_RECORD(FolderLinksAddedToContext, R(count), R(context_id));
MERIVANE_ANALYTICS_RECORD(FileOpened, R(kind), R(context_id));
MERIVANE_ANALYTICS_RECORD(FileBrowserFolderOpened, R(folder), R(context_id));
MERIVANE_ANALYTICS_RECORD(FileDownloaded, R(context_id));
MERIVANE_ANALYTICS_RECORD(DownloadsToFileBrowser, R(context_id));
MERIVANE_ANALYTICS_RECORD(SearchOpened, R(place), O(context_id));
MERIVANE_ANALYTICS_RECORD(ContextSearchResultOpened, R(kind), R(context_id));
MERIVANE_ANALYTICS_RECORD(MainSearchContextOpened, R(target), O(focus_kind));
MERIVANE_ANALYTICS_RECORD(NotificationShown, R(kind), R(surface), O(context_id));
MERIVANE_ANALYTICS_RECORD(NotificationClicked, R(target), O(context_id));
MERIVANE_ANALYTICS_RECORD(WindowModeChanged, R(mode), R(source));
MERIVANE_ANALYTICS_RECORD(MainMenuItemOpened, R(item), O(subitem));
MERIVANE_ANALYTICS_RECORD(PasswordEntryChanged, R(kind));
#undef O
#undef R
#undef MERIVANE_ANALYTICS_RECORD

// The event: adjacently tagged by "event" and "properties"; a record's properties must be an
// object (an array is never read by position).
MERIVANE_DESCRIBE(analytics::AnalyticsEvent) {
    static constexpr std::string_view module = "analytics::events";
    static constexpr auto rename = Rename::SnakeCase;
    static constexpr auto encoding = adjacently_tagged("event", "properties").content_as_object();
    static constexpr auto variants = wire::variants(
        record_variant<0>("AppLaunched"), record_variant<1>("ShellSessionEnded"),
        record_variant<2>("WorkspaceSnapshot"), record_variant<3>("ContextCreated"),
        record_variant<4>("ContextEntered"), record_variant<5>("ContextExited"), record_variant<6>("EntityAdded"),
        record_variant<7>("MessengerSignedIn"), record_variant<8>("MessengerSignedOut"),
        record_variant<9>("MessengerContactAdded"), record_variant<10>("MessengerChatOpened"),
        unit_variant<11>("AppSignedIn"), unit_variant<12>("AppSignedOut"), record_variant<13>("CanvasAppOpened"),
        record_variant<14>("CanvasAppClosed"), record_variant<15>("ContextSnapshot"),
        record_variant<16>("TutorialScenarioStarted"), record_variant<17>("TutorialScenarioFinished"),
        record_variant<18>("TutorialStepStarted"), record_variant<19>("TutorialStepFinished"),
        record_variant<20>("TutorialStepBypassed"), record_variant<21>("TutorialCustomAction"),
        record_variant<22>("TutorialLinkOpened"), record_variant<23>("TutorialToggled"),
        record_variant<24>("TutorialProgressSnapshot"), record_variant<25>("SurfaceOpened"),
        record_variant<26>("MessengerSelected"), record_variant<27>("FileBrowserOsOpened"),
        record_variant<28>("FileAddedToContext"), record_variant<29>("FolderLinksAddedToContext"),
        record_variant<30>("FileOpened"), record_variant<31>("FileBrowserFolderOpened"),
        record_variant<32>("FileDownloaded"), record_variant<33>("DownloadsToFileBrowser"),
        record_variant<34>("SearchOpened"), record_variant<35>("ContextSearchResultOpened"),
        record_variant<36>("MainSearchContextOpened"), record_variant<37>("NotificationShown"),
        record_variant<38>("NotificationClicked"), record_variant<39>("WindowModeChanged"),
        record_variant<40>("MainMenuItemOpened"), record_variant<41>("PasswordEntryChanged"));
};

} // namespace merivane::wire
