/*
 * Declares the data records that travel with frontend events and, beside them, the tables that
 * tell the wire layer how each one looks as JSON. The upper half holds plain structs, enums and
 * variants in types::events; the lower half, in merivane::wire, gives each of them a module path,
 * often a naming rule, and a list of fields or variants or a single inner member. A producer fills
 * a struct, and its table decides which members become keys and which texts stand for the
 * enumerators. The two halves have to change together, since a new member is known to the wire
 * layer only once its table names it. Nothing here checks a value or relates one member to
 * another, so ranges and matching combinations are up to whoever fills the record.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/json/wire.hpp"
#include "types/args/command_records.hpp"
#include "types/args/db_live_value.hpp"
#include "types/auth_records.hpp"
#include "types/browser_records.hpp"
#include "types/json_result.hpp"

// Payload records of the frontend events that no other area declares.
namespace merivane::types::events {

// ---- system ----

struct EnergyBattery {
    // The records are aggregates, so EnergyBattery{80, true} fills the members by position. A
    // member inserted in the middle shifts the later values, and the compiler accepts that where
    // neighbours have convertible types. The initialisers give an untouched record a defined
    // state, here 0 percent and not charging.
    std::int32_t percent = 0;
    bool is_charging = false;
};
// Battery or mains power; written tagged by "type".
struct EnergySource : std::variant<EnergyBattery, std::monostate> {
    using variant::variant;
    // These constants are the positions of the alternatives in the variant, and the description of
    // EnergySource repeats them as record_variant<0> and unit_variant<1>. Reordering the
    // alternatives means changing all three places. The enum is unscoped, so its values convert to
    // std::size_t and work with index(), std::get and emplace. A default-built EnergySource holds
    // the first alternative, a battery at 0 percent, not mains power.
    enum Index : std::size_t { Battery, Cable };
};

// The wrapper struct makes the payload an object with a language key instead of a bare text, so
// another key can be added without changing the shape that readers expect.
struct KeyboardLayout {
    std::string language;
};

enum class NetworkType { Wifi, Ethernet };
struct Network {
    // An empty optional means not known or not applicable and differs from a value of zero or
    // false. For wifi_enabled there are three states: empty, true and false. Writing if
    // (network.wifi_enabled) tests only whether a value is present, so a present false also
    // passes; dereference it or compare it with true to test the value.
    std::optional<NetworkType> network_type;
    std::optional<std::int32_t> signal;
    bool is_network_available = false;
    std::optional<bool> wifi_enabled;
};

// Inside ScreenshotEventData this record is the success value of result. It repeats app_id, so it
// can be handed on without the event around it.
struct EmitScreenshot {
    std::string path;
    std::string filename;
    std::string app_id;
    std::uint64_t size = 0;
    std::uint64_t modified_ms = 0;
};
struct ScreenshotEventData {
    std::string app_id;
    std::string capture_id;
    // app_id and capture_id stand outside result, so a receiver can match the event to its capture
    // without first looking into the outcome. All three entries are required in the description.
    JsonResult<EmitScreenshot> result;
};

struct Disk {
    std::string mount_path;
    std::string name;
    // False is the default, so a producer has to set this for a removable disk; one that is left
    // unset is announced as fixed.
    bool is_removable = false;
};
struct DiskList {
    // The list is wrapped in an object, {"disks": [...]}, and a system with nothing to report
    // gives an empty array there instead of dropping the key, because the field is required.
    std::vector<Disk> disks;
};

struct TimeZoneChangePayload {
    std::int64_t unix_time_ms = 0;
    // Minutes are needed because some zones are not whole hours from UTC: an offset of 5 h 30 min
    // is 330. The time beside it is in milliseconds, so the two must be brought to one unit before
    // they are added: 330 minutes are 330 * 60000 = 19800000 ms.
    std::int32_t utc_offset_minutes = 0;
};

// A new action needs an enumerator here, a unit entry in its description below, and a matching
// enabled entry in the page-side shortcut list which that description names. An enumerator without
// a unit entry has no text on the wire.
enum class ShortcutAction { SwitchApp, SwitchAppForward, ToggleSearch, ReopenClosedWindow, ToggleWindowMode };
enum class ShortcutTriggerState { Pressed, Released };
struct GlobalShortcutTriggeredData {
    ShortcutAction action = ShortcutAction::SwitchApp;
    // Press and release arrive as separate events with the same action. A receiver that ignores
    // state therefore reacts twice to one key stroke.
    ShortcutTriggerState state = ShortcutTriggerState::Pressed;
};

struct WindowActivityData {
    // Empty is a meaningful value here, the application having no focused window, so a receiver
    // must handle it and not treat it as a malformed event.
    std::optional<std::string> label;
};

enum class AppExitPrepareStage { Save, Close, Cancel };
struct AppExitPrepareRequestedData {
    // The id ties the stages of one exit request together. Should a page hold it as a JavaScript
    // number, it stays exact only up to 9007199254740991 (2^53 - 1), well below the maximum of the
    // 64-bit member.
    std::uint64_t request_id = 0;
    AppExitPrepareStage stage = AppExitPrepareStage::Save;
};

// ---- canvas clipboard ----

struct CanvasClipboardPoint {
    double x = 0;
    double y = 0;
};
struct CanvasClipboardNote {
    std::string id;
    CanvasClipboardPoint position;
    // The neutral scale is 1.0, not 0: a note built without a scale keeps its natural size,
    // whereas a zero would collapse it.
    double scale = 1.0;
    std::string content;
    std::string color;
};
// Tagged by "kind"; notes are the only entity today.
struct CanvasClipboardEntity : std::variant<CanvasClipboardNote> {
    using variant::variant;
};
struct CanvasClipboardSource {
    // The context is kept for each source, not once for the whole event, so the entries in one
    // sources list may come from different contexts.
    std::string context_id;
    CanvasClipboardEntity entity;
};
struct CanvasPendingCutChangedData {
    std::uint64_t revision = 0;
    // Empty when the event names no operation. That is different from a present but empty text, so
    // test the optional itself and not the length of the string.
    std::optional<std::string> operation_id;
    std::vector<CanvasClipboardSource> sources;
};

// ---- browser tabs ----

struct BrowserUrlPresentation {
    // These three texts are for display. The records that carry a presentation also have the
    // address in a member of its own (url, new_url or failed_url), and that one is to be used for
    // navigation or comparison; an address rebuilt from origin and readable_tail need not equal
    // the original.
    std::string origin;
    std::string encoded_tail;
    std::string readable_tail;
};

struct EventBrowserTitleData {
    std::string id;
    std::string title;
};
// A non-finite percent is written as null.
struct EventBrowserLoadingData {
    std::string id;
    double percent = 0;
};
struct EventNavStateData {
    std::string id;
    bool is_loading = false;
    bool can_back = false;
    bool can_forward = false;
    bool popup_open = false;
};
struct EventAddressChangeData {
    std::string id;
    std::string new_url;
    // The new address is always present while its presentation may be empty, so the receiver needs
    // a fallback that shows new_url as it is.
    std::optional<BrowserUrlPresentation> presentation;
};
struct EventFaviconData {
    std::string id;
    std::string favicon_path;
};
struct EventPopupHeaderData {
    std::string parent_id;
    bool active = false;
    // From here on everything is optional, because a popup header can be announced before its
    // address, title or icon is known. active is plain and defaults to false, so it cannot express
    // "not known".
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::optional<std::string> favicon_path;
    std::optional<BrowserUrlPresentation> presentation;
};
struct EventOpenNewTabData {
    // This is the tab the request came from, not the tab to be opened; the new tab has no id in
    // this payload.
    std::string id_from;
    std::string url;
    bool open_now = false;
    std::optional<BrowserUrlPresentation> presentation;
};

struct LinkContextId {
    std::string context_id;
};
// Which context a link opens in; tagged by "type".
struct LinkContext : std::variant<std::monostate, LinkContextId> {
    using variant::variant;
    // Index numbers follow the order of the alternatives, and the description uses the same 0 and
    // 1. std::monostate occurs once here, so LinkContext{std::monostate{}} compiles and gives
    // Auto, which is also the default-built value.
    enum Index : std::size_t { Auto, Id };
};
struct EventOpenTabBrowserData {
    std::string url;
    bool open_now = false;
    // There are two different ways of naming no context. An empty optional means the active
    // context; a present Auto also allows falling back to the first available context or a new one
    // when none is active. Collapsing the two would lose that fallback.
    std::optional<LinkContext> context;
};

struct EventErrorLoadingData {
    std::string id;
    std::string error_text;
    std::string failed_url;
    // Tells a failure of the page itself from one in a nested frame, since both use this payload.
    // Code that replaces the whole page with an error view should act on true only; the default is
    // false.
    bool is_main_frame = false;
    std::optional<BrowserUrlPresentation> presentation;
};
struct EventEndLoadData {
    std::string id;
    std::string url;
    std::int32_t status_code = 0;
    bool is_main_frame = false;
};
struct EventBrowserAudioState {
    std::string id;
    std::string context_id;
    bool is_started = false;
    bool is_muted = false;
};

enum class DownloadState { Pending, InProgress, Cancel, Pause, Finished, Error };
struct EventDownloadStatus {
    std::string id;
    std::string url;
    // A plain text, in contrast to the context of EventOpenTabBrowserData, which is a tagged
    // LinkContext. The key differs as well: context here, context_id in EventBrowserAudioState.
    std::string context;
    std::string file_name;
    std::string full_path;
    std::int32_t percent = 0;
    // The counters are 64 bits wide because a file over 2147483647 bytes, just under 2 GiB, does
    // not fit a 32-bit signed number. Nothing here derives percent from them, so the producer has
    // to keep the three consistent.
    std::int64_t received_bytes = 0;
    std::int64_t total_bytes = 0;
    std::int64_t download_speed = 0;
    // Independent of state as far as the types go: nothing here forces a Finished download to have
    // a time, or a Pending one to lack it. A receiver should read state for the outcome and this
    // only for the time.
    std::optional<std::int64_t> completed_at;
    DownloadState state = DownloadState::Pending;
};

enum class CloseBrowserTabStatus { Closed, Missing };
struct CloseBrowserTabResult {
    std::string id;
    // The default reports success. A producer that did not find the tab has to set Missing
    // explicitly, otherwise the entry tells the page that the tab was closed.
    CloseBrowserTabStatus status = CloseBrowserTabStatus::Closed;
    std::optional<args::ScrollPoint> scroll_point;
};
struct EventContextCefTabsClosedData {
    std::string context_id;
    // One event covers a whole context, with a result for each tab, so tabs that were closed and
    // tabs that were missing can appear side by side in the same list.
    std::vector<CloseBrowserTabResult> closed_tabs;
};

// Six tab events carry the one key {id}; each has a payload type of its own, so that the pages'
// bindings tell the events apart.
struct EventCloseTabData {
    std::string id;
};
struct EventActivateTabData {
    std::string id;
};
struct EventSuspendTabData {
    std::string id;
};
struct EventTabInMemoryData {
    std::string id;
};
struct EventFramePresentedData {
    std::string id;
};
struct EventDownloadOnlyTabData {
    std::string id;
};

enum class TextSelectionAction { AskAi };
struct EventTextSelectionActionData {
    // Can be empty while text is filled, so a receiver has to cope with a selection that belongs
    // to no known tab instead of dropping the action.
    std::optional<std::string> tab_id;
    TextSelectionAction action = TextSelectionAction::AskAi;
    std::string text;
};

// ---- extensions ----

struct EventExtensionInstalledData {
    ExtensionInfo extension;
    // An update arrives as an installed event with this flag set. A receiver that keeps a list
    // should then replace the entry it has, not add a second one.
    bool is_update = false;
};
// {extension}: uninstalled, enabled and disabled, one type per event.
struct EventExtensionUninstalledData {
    ExtensionInfo extension;
};
struct EventExtensionEnabledData {
    ExtensionInfo extension;
};
struct EventExtensionDisabledData {
    ExtensionInfo extension;
};
// {tab_id, ext_id}: popup closed and action updated.
struct EventExtensionPopupClosedData {
    std::string tab_id;
    std::string ext_id;
};
// An empty tab_id: the change applies to every tab.
struct EventExtensionActionUpdatedData {
    std::string tab_id;
    std::string ext_id;
};

// ---- notifications ----

struct NotificationId {
    // A type of its own instead of a bare std::string, so that a chat key or tab id does not
    // convert to it when passed as an argument or assigned. On the wire the wrapper disappears
    // from view: its description points to this member and lists no fields.
    std::string value;
};
enum class NotificationKind { Messenger, Cef, Os, AgentReply, AgentRequest, AppUpdate, PasswordsImport };
struct AudienceContext {
    std::string context_id;
};
// Tagged by "type": context {contextId}, unaddressed, everyone.
struct Audience : std::variant<AudienceContext, std::monostate, std::monostate> {
    using variant::variant;
    // Unaddressed and Everyone share the type std::monostate, so only the index tells them apart.
    // std::get<std::monostate>, std::holds_alternative<std::monostate> and construction from a
    // monostate value do not compile here. Build such a value with
    // Audience{std::in_place_index<Audience::Everyone>} and test it with index() ==
    // Audience::Everyone. A default-built Audience is Context with an empty context_id, so the
    // producer must choose explicitly.
    enum Index : std::size_t { Context, Unaddressed, Everyone };
};
struct NotificationSource {
    std::string key;
    std::string name;
};
struct NotificationContent {
    // The source is the one part of the content that has to be there. Title, body and icon may
    // each be empty, so a view must be able to draw a notification from the source's name alone.
    NotificationSource source;
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> icon;
};
enum class Origin { App, System };
enum class Dedup { Once, Replace };
enum class Deferral { Discard, UntilContext };
enum class SystemDelivery { Forwarded, Withheld, AlreadyShown, NotAddressed };

struct RouteChat {
    std::string chat_key;
};
struct RouteSite {
    std::string tab_id;
    std::string url;
};
struct RouteAgentChat {
    std::string chat_id;
};
// Tagged by "type": chat, site, agentChat, appUpdate, passwordsList.
struct RouteTarget : std::variant<RouteChat, RouteSite, RouteAgentChat, std::monostate, std::monostate> {
    using variant::variant;
    // AppUpdate and PasswordsList carry no data and are both std::monostate, at positions 3 and 4.
    // As with Audience they can be built and read by index only; a switch on index() must cover
    // all five positions.
    enum Index : std::size_t { Chat, Site, AgentChat, AppUpdate, PasswordsList };
};
struct NotificationRoute {
    // Separate from the audience of the envelope: the audience says who sees the notification,
    // this says where a click leads. A route without a context is still a route, whereas an
    // envelope without a route has no click target at all.
    std::optional<std::string> context_id;
    RouteTarget target;
};

struct NotificationEnvelope {
    NotificationId id;
    NotificationKind kind = NotificationKind::Messenger;
    // The audience has to be set on purpose. Left alone it is a context with an empty id, while
    // dedup, deferral and origin below fall back to Once, Discard and App.
    Audience audience;
    std::optional<std::int64_t> received_at;
    NotificationContent content;
    // Holds arbitrary JSON, so its shape is an agreement between the producer and the view that
    // draws it. Nothing in this record checks it against kind.
    std::optional<wire::JsonValue> payload;
    std::optional<NotificationRoute> route;
    Origin origin = Origin::App;
    Dedup dedup = Dedup::Once;
    Deferral deferral = Deferral::Discard;
};
struct NotificationPublishedData {
    NotificationEnvelope envelope;
    // Filled with what happened to the envelope on the system side, and therefore only known after
    // the delivery decision. The default claims Forwarded, so the other outcomes must be set
    // explicitly.
    SystemDelivery system_delivery = SystemDelivery::Forwarded;
};

// ---- sign-in ----

enum class AuthLoginFlowStatus { Completed, Failed, Cancelled };
struct AuthLoginFlowData {
    std::string login_id;
    // Completed is the default, and session is independent of it in the type. A producer has to
    // set Failed or Cancelled itself, and a receiver should check that a session is present before
    // using it.
    AuthLoginFlowStatus status = AuthLoginFlowStatus::Completed;
    std::optional<AuthSession> session;
    std::optional<std::string> message;
};

// ---- live database changes ----

// One row or one change of a live pool: column name to value, written with its keys in
// ascending byte order (the map's order). A change also carries "__op__" and "__source__".
using DbLiveRow = std::map<std::string, args::DbLiveValue>;

struct DbPoolSnapshotPayload {
    std::string name;
    // std::map sorts keys by byte value, which is not alphabetical order for mixed case. Capitals
    // (0x41 to 0x5A) come before the underscore (0x5F), and small letters (0x61 up) after it. A
    // change with the columns id and Name is thus written as Name, __op__, __source__, id.
    // Replacing the map by an unordered container would lose this fixed order.
    std::vector<DbLiveRow> rows;
};
struct DbPoolChangesSet {
    std::string name;
    // Belongs to the set, not to the whole event, so one DbPoolChangesPayload can carry changes of
    // several pools and contexts. Empty means that the set names no context.
    std::optional<std::string> context_id;
    std::vector<DbLiveRow> changes;
};
struct DbPoolChangesPayload {
    std::vector<DbPoolChangesSet> sets;
};
struct DbProjectionInvalidatedPayload {
    // Carries a reason but no rows: a receiver learns that its projection is out of date and
    // cannot repair it from this payload alone.
    std::string reason;
};

// ---- agent ----

enum class AgentToolProgressStatus { Started, Finished };
struct AgentToolProgressData {
    // Empty for a run without a stored chat, so the tool name and status have to be usable without
    // a chat to attach them to.
    std::optional<std::string> chat_id;
    std::string tool_name;
    AgentToolProgressStatus status = AgentToolProgressStatus::Started;
};

// ---- native application windows ----

enum class NativeAppState { Unknown, Launching, Running, Hidden, Closing, Closed, Failed, Crashed };
// Two texts, written as a two-element array.
using TextPair = std::pair<std::string, std::string>;
struct NativeAppStateChanged {
    std::string app_id;
    std::uint32_t sequence = 0;
    NativeAppState app_state = NativeAppState::Unknown;
    // The earlier state is sent along, so a receiver can judge a transition such as Running to
    // Crashed from one event, without remembering the last one. Both members start as Unknown.
    NativeAppState app_state_previous = NativeAppState::Unknown;
    // Not optional: the pair is present in each event and starts as two empty texts, written as
    // ["", ""]. A receiver has to look at the texts, not at the presence of the key, to see
    // whether there is an error.
    TextPair error;
};
struct WndPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};
struct NativeAppWindowEventData {
    std::string app_id;
    // The ids and the title are neighbours of the same type, so swapping two of them in a
    // positional initialiser compiles silently. Naming the members when filling the record avoids
    // that.
    std::string window_id;
    std::string front_window_id;
    std::string event_id;
    std::string title;
    WndPosition pos;
};
enum class NativeOperationType {
    LaunchNativeApp, ShowNativeWindow, HideNativeWindow, FocusNativeWindow, SetNativeWindowBounds,
    CloseNativeWindow, ShowNativeApp, HideNativeApp, CloseNativeApp, AttachNativeWindow, Unknown
};
struct NativeOperationFailed {
    std::string app_id;
    std::uint32_t sequence = 0;
    std::string window_id;
    std::string front_window_id;
    // Unknown is the last enumerator, not the first, so this initialiser matters. Without it, a
    // value-initialised record would hold enumerator 0 and report a failed LaunchNativeApp.
    NativeOperationType operation_type = NativeOperationType::Unknown;
    std::string error_code;
    std::string error_message;
};

} // namespace merivane::types::events

namespace merivane::wire {

// The lists of enum descriptions tie each enumerator to its text. The text is an ordinary literal,
// so renaming an enumerator in C++ leaves the wire text alone, and mistyping the literal still
// compiles.
MERIVANE_DESCRIBE(types::events::NetworkType) {
    // The module path is plain text and differs from the C++ namespace, so the compiler does not
    // notice a wrong one. Types that belong together repeat the same path, as NetworkType and
    // Network do.
    static constexpr std::string_view module = "types::network";
    static constexpr auto rename = Rename::CamelCase;
    // The wire:: prefix is needed. The member being declared is itself called variants and is
    // already in scope inside its own initialiser, so an unqualified call would find the member
    // and not the function. The same holds for wire::fields in the record descriptions.
    static constexpr auto variants = wire::variants(unit("Wifi", E::Wifi), unit("Ethernet", E::Ethernet));
};
MERIVANE_DESCRIBE(types::events::ShortcutAction) {
    static constexpr std::string_view module = "types::shortcuts";
    // Adjacent literals join into one text; the \n inside marks the line breaks. Lines begin with
    // a space, also after a break, and new lines should follow that pattern.
    static constexpr std::string_view doc =
        " Совпадает с включёнными записями списка горячих клавиш страниц (`web/src/shortcuts/list.ts`);\n"
        " ровно эти записи регистрирует в системе плагин `src/plugins/shortcuts`.";
    // Kebab case turns SwitchAppForward into switch-app-forward. The page-side shortcut list has
    // to use the same spelling, so changing this rule or a variant name breaks the match between
    // the two.
    static constexpr auto rename = Rename::KebabCase;
    static constexpr auto variants = wire::variants(
        unit("SwitchApp", E::SwitchApp),
        unit("SwitchAppForward", E::SwitchAppForward),
        unit("ToggleSearch", E::ToggleSearch),
        unit("ReopenClosedWindow", E::ReopenClosedWindow),
        unit("ToggleWindowMode", E::ToggleWindowMode));
};
MERIVANE_DESCRIBE(types::events::ShortcutTriggerState) {
    static constexpr std::string_view module = "types::shortcuts";
    // No rename here, so the texts keep their capitals. A shortcut event therefore mixes two
    // styles: {"action": "toggle-search", "state": "Pressed"}.
    static constexpr auto variants = wire::variants(unit("Pressed", E::Pressed), unit("Released", E::Released));
};
MERIVANE_DESCRIBE(types::events::AppExitPrepareStage) {
    static constexpr std::string_view module = "app_exit::events";
    // With the single words used now this gives save, close and cancel. A later two-word stage
    // would get an underscore, unlike the camel case keys of the record that holds it:
    // {"requestId": 7, "stage": "save"}.
    static constexpr auto rename = Rename::SnakeCase;
    static constexpr auto variants = wire::variants(
        unit("Save", E::Save),
        unit("Close", E::Close),
        unit("Cancel", E::Cancel));
};
MERIVANE_DESCRIBE(types::events::DownloadState) {
    static constexpr std::string_view module = "plugins::browser::downloads::meta";
    // Without a rename rule the texts are the names as written, for example InProgress. Adding a
    // rule to match the neighbouring enums would change what pages receive.
    static constexpr auto variants = wire::variants(
        unit("Pending", E::Pending),
        unit("InProgress", E::InProgress),
        unit("Cancel", E::Cancel),
        unit("Pause", E::Pause),
        unit("Finished", E::Finished),
        unit("Error", E::Error));
};
MERIVANE_DESCRIBE(types::events::CloseBrowserTabStatus) {
    static constexpr std::string_view module = "types::browser_tab_close";
    static constexpr auto rename = Rename::LowerCase;
    static constexpr auto variants = wire::variants(unit("Closed", E::Closed), unit("Missing", E::Missing));
};
MERIVANE_DESCRIBE(types::events::TextSelectionAction) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr std::string_view doc =
        " Действие, выбранное в пункте контекстного меню CEF-вкладки для выделенного\n"
        " текста. Один вариант сейчас (\"Спросить у ИИ\"), но перечисление — не булев\n"
        " флаг: `context_menu` уже готов добавлять новые пункты (перевести,\n"
        " объяснить, суммировать...) без новой инфраструктуры на этой стороне.";
    static constexpr auto rename = Rename::CamelCase;
    // A single variant is still written as a text, askAi, so further actions can be added without
    // changing the shape of the payload.
    static constexpr auto variants = wire::variants(unit("AskAi", E::AskAi));
};
MERIVANE_DESCRIBE(types::events::NotificationKind) {
    static constexpr std::string_view module = "plugins::notifications::envelope";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(
        unit("Messenger", E::Messenger).doc(" Уведомления мессенджера. Привязаны к контексту."),
        unit("Cef", E::Cef).doc(" Web/push из CEF. Привязаны к контексту."),
        unit("Os", E::Os),
        unit("AgentReply", E::AgentReply).doc(" Агент ответил в чате"),
        unit("AgentRequest", E::AgentRequest).doc(" Агент ждёт решения человека и живёт до ответа или таймаута"),
        unit("AppUpdate", E::AppUpdate).doc(" Найдена новая версия приложения. Адресовано всем контекстам"),
        unit("PasswordsImport", E::PasswordsImport).doc(" Итог импорта паролей из CSV. Адресовано всем контекстам"));
};
MERIVANE_DESCRIBE(types::events::Origin) {
    static constexpr std::string_view module = "plugins::notifications::envelope";
    static constexpr std::string_view doc =
        " Чьё уведомление. `System` — захвачено у операционной системы: приложение им не владеет,\n"
        " не забывает его при смене пользователя и не отдаёт обратно в ОС.";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(unit("App", E::App), unit("System", E::System));
};
MERIVANE_DESCRIBE(types::events::Dedup) {
    static constexpr std::string_view module = "plugins::notifications::envelope";
    static constexpr std::string_view doc =
        " Что означает повторная публикация того же `id`.";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(
        unit("Once", E::Once).doc(" Повтор игнорируется: уведомление уже доставлено"),
        unit("Replace", E::Replace).doc(" Повтор заменяет содержимое и поднимает запись наверх журнала"));
};
MERIVANE_DESCRIBE(types::events::Deferral) {
    static constexpr std::string_view module = "plugins::notifications::envelope";
    static constexpr std::string_view doc =
        " Что делать с уведомлением, которому сейчас негде всплыть: его контекст не активен.";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(
        unit("Discard", E::Discard).doc(" Уведомление живёт моментом: не всплыло — осталось только в журнале"),
        unit("UntilContext", E::UntilContext).doc(" Уведомление ждёт возвращения человека в свой контекст и всплывает тогда"));
};
MERIVANE_DESCRIBE(types::events::SystemDelivery) {
    static constexpr std::string_view module = "plugins::notifications::envelope";
    static constexpr std::string_view doc =
        " Что центр сделал с уведомлением на стороне операционной системы";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(
        unit("Forwarded", E::Forwarded).doc(" Ушло в центр уведомлений ОС и уже показано ею"),
        unit("Withheld", E::Withheld).doc(" Система уведомления сейчас не принимает: приложение показывает их само"),
        unit("AlreadyShown", E::AlreadyShown).doc(" Показывать было нечего: уведомление пришло из самой ОС"),
        unit("NotAddressed", E::NotAddressed).doc(" Уведомление не адресовано активному контексту — всплывать ему негде"));
};
MERIVANE_DESCRIBE(types::events::AuthLoginFlowStatus) {
    static constexpr std::string_view module = "plugins::auth::types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(
        unit("Completed", E::Completed),
        unit("Failed", E::Failed),
        unit("Cancelled", E::Cancelled));
};
MERIVANE_DESCRIBE(types::events::AgentToolProgressStatus) {
    static constexpr std::string_view module = "plugins::agent::tools::progress";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(unit("Started", E::Started), unit("Finished", E::Finished));
};
MERIVANE_DESCRIBE(types::events::NativeAppState) {
    static constexpr std::string_view module = "plugins::browser::events";
    // The states go out capitalised, as Running or Crashed, although the record holding them
    // renames its keys to appState and appStatePrevious. A rename rule applies to the type that
    // declares it, not to the types of its members.
    static constexpr auto variants = wire::variants(
        unit("Unknown", E::Unknown),
        unit("Launching", E::Launching),
        unit("Running", E::Running),
        unit("Hidden", E::Hidden),
        unit("Closing", E::Closing),
        unit("Closed", E::Closed),
        unit("Failed", E::Failed),
        unit("Crashed", E::Crashed));
};
MERIVANE_DESCRIBE(types::events::NativeOperationType) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(
        unit("LaunchNativeApp", E::LaunchNativeApp),
        unit("ShowNativeWindow", E::ShowNativeWindow),
        unit("HideNativeWindow", E::HideNativeWindow),
        unit("FocusNativeWindow", E::FocusNativeWindow),
        unit("SetNativeWindowBounds", E::SetNativeWindowBounds),
        unit("CloseNativeWindow", E::CloseNativeWindow),
        unit("ShowNativeApp", E::ShowNativeApp),
        unit("HideNativeApp", E::HideNativeApp),
        unit("CloseNativeApp", E::CloseNativeApp),
        unit("AttachNativeWindow", E::AttachNativeWindow),
        unit("Unknown", E::Unknown));
};

// The name given here joins the owner and the variant, EnergySource and Battery, matching
// record_variant<0>("Battery") in the description of EnergySource. The other variant records,
// LinkContext::Id, Audience::Context and the three RouteTarget ones, follow the same scheme.
// Renaming a variant means changing both places.
MERIVANE_DESCRIBE_AS(types::events::EnergyBattery, "EnergySource::Battery") {
    static constexpr std::string_view module = "types::energy_source";
    static constexpr auto rename = Rename::CamelCase;
    // Names are given in snake case and the rename rule derives the key, so is_charging becomes
    // isCharging. The text and not the member pointer decides the key: renaming the C++ member
    // leaves the JSON unchanged, and a text paired with the wrong member of the same type still
    // compiles.
    static constexpr auto fields = wire::fields(
        required("percent", &T::percent),
        required("is_charging", &T::is_charging));
};
MERIVANE_DESCRIBE(types::events::KeyboardLayout) {
    static constexpr std::string_view module = "types::keyboard_layout";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("language", &T::language));
};
MERIVANE_DESCRIBE(types::events::Network) {
    static constexpr std::string_view module = "types::network";
    static constexpr auto rename = Rename::CamelCase;
    // Here optional goes with std::optional members and required with the plain ones. Making a
    // member optional in the struct therefore means changing its entry too, and it also means that
    // pages have to accept its absence.
    static constexpr auto fields = wire::fields(
        optional("network_type", &T::network_type),
        optional("signal", &T::signal),
        required("is_network_available", &T::is_network_available),
        optional("wifi_enabled", &T::wifi_enabled));
};
MERIVANE_DESCRIBE(types::events::EmitScreenshot) {
    static constexpr std::string_view module = "types::screenshot";
    // This record has no rename rule, so keys stay as written, such as modified_ms. Records in
    // this area differ in this respect, so look at the record itself before relying on a key's
    // spelling.
    static constexpr auto fields = wire::fields(
        required("path", &T::path),
        required("filename", &T::filename),
        required("app_id", &T::app_id),
        required("size", &T::size),
        required("modified_ms", &T::modified_ms));
};
// The second argument replaces the C++ name: the type is described as ScreenshotEvent, while code
// keeps using ScreenshotEventData. Searching for one name does not lead to the other except
// through this line.
MERIVANE_DESCRIBE_AS(types::events::ScreenshotEventData, "ScreenshotEvent") {
    static constexpr std::string_view module = "types::screenshot";
    static constexpr auto fields = wire::fields(
        required("app_id", &T::app_id),
        required("capture_id", &T::capture_id),
        required("result", &T::result));
};
MERIVANE_DESCRIBE(types::events::Disk) {
    static constexpr std::string_view module = "types::disk";
    static constexpr auto fields = wire::fields(
        required("mount_path", &T::mount_path),
        required("name", &T::name),
        required("is_removable", &T::is_removable));
};
MERIVANE_DESCRIBE(types::events::DiskList) {
    static constexpr std::string_view module = "types::disk";
    static constexpr auto fields = wire::fields(required("disks", &T::disks));
};
MERIVANE_DESCRIBE(types::events::TimeZoneChangePayload) {
    static constexpr std::string_view module = "types::time_zone";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("unix_time_ms", &T::unix_time_ms),
        required("utc_offset_minutes", &T::utc_offset_minutes));
};
MERIVANE_DESCRIBE_AS(types::events::GlobalShortcutTriggeredData, "GlobalShortcutTriggeredEvent") {
    static constexpr std::string_view module = "types::shortcuts";
    static constexpr auto fields = wire::fields(required("action", &T::action), required("state", &T::state));
};
MERIVANE_DESCRIBE(types::events::WindowActivityData) {
    static constexpr std::string_view module = "plugins::window::activity";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        optional("label", &T::label).doc(" Label активного окна либо `null`, если приложение не в фокусе."));
};
MERIVANE_DESCRIBE(types::events::AppExitPrepareRequestedData) {
    static constexpr std::string_view module = "app_exit::events";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("request_id", &T::request_id), required("stage", &T::stage));
};
MERIVANE_DESCRIBE(types::events::CanvasClipboardSource) {
    static constexpr std::string_view module = "plugins::db::types::clipboard";
    static constexpr auto rename = Rename::CamelCase;
    // The type of entity has its own description further down. This list needs only the member
    // pointer, so the order of the two does not matter at this point.
    static constexpr auto fields = wire::fields(required("context_id", &T::context_id), required("entity", &T::entity));
};
MERIVANE_DESCRIBE_AS(types::events::CanvasPendingCutChangedData, "CanvasPendingCutChangedEvent") {
    static constexpr std::string_view module = "plugins::canvas_clipboard::command";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("revision", &T::revision),
        optional("operation_id", &T::operation_id),
        required("sources", &T::sources));
};
MERIVANE_DESCRIBE(types::events::BrowserUrlPresentation) {
    static constexpr std::string_view module = "plugins::browser::url_presentation";
    static constexpr std::string_view doc = " Только текст для интерфейса. Исходный URL остаётся у вызывающего.";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("origin", &T::origin),
        required("encoded_tail", &T::encoded_tail),
        required("readable_tail", &T::readable_tail));
};
MERIVANE_DESCRIBE(types::events::EventBrowserTitleData) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto fields = wire::fields(required("id", &T::id), required("title", &T::title));
};
MERIVANE_DESCRIBE(types::events::EventBrowserLoadingData) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto rename = Rename::CamelCase;
    // The camel case rule changes nothing at present, since both keys are single words. It would
    // take effect on the first two-word field added, unlike in most neighbouring browser records,
    // which keep snake case.
    static constexpr auto fields = wire::fields(required("id", &T::id), required("percent", &T::percent));
};
MERIVANE_DESCRIBE(types::events::EventNavStateData) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("is_loading", &T::is_loading),
        required("can_back", &T::can_back),
        required("can_forward", &T::can_forward),
        required("popup_open", &T::popup_open));
};
MERIVANE_DESCRIBE(types::events::EventAddressChangeData) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("new_url", &T::new_url),
        optional("presentation", &T::presentation));
};
MERIVANE_DESCRIBE(types::events::EventFaviconData) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto fields = wire::fields(required("id", &T::id), required("favicon_path", &T::favicon_path));
};
MERIVANE_DESCRIBE(types::events::EventPopupHeaderData) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto fields = wire::fields(
        required("parent_id", &T::parent_id),
        required("active", &T::active),
        optional("url", &T::url),
        optional("title", &T::title),
        optional("favicon_path", &T::favicon_path),
        optional("presentation", &T::presentation));
};
MERIVANE_DESCRIBE(types::events::EventOpenNewTabData) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto fields = wire::fields(
        required("id_from", &T::id_from),
        required("url", &T::url),
        required("open_now", &T::open_now),
        optional("presentation", &T::presentation));
};
MERIVANE_DESCRIBE_AS(types::events::LinkContextId, "LinkContext::Id") {
    static constexpr std::string_view module = "types::app_link";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("context_id", &T::context_id));
};
MERIVANE_DESCRIBE(types::events::EventOpenTabBrowserData) {
    static constexpr std::string_view module = "plugins::browser::events";
    // The outer keys keep their underscores, while the nested context follows the camel case rule
    // of its own type: {"url": "...", "open_now": true, "context": {"type": "id", "contextId":
    // "c1"}}.
    static constexpr auto fields = wire::fields(
        required("url", &T::url),
        required("open_now", &T::open_now),
        optional("context", &T::context));
};
MERIVANE_DESCRIBE(types::events::EventErrorLoadingData) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("error_text", &T::error_text),
        required("failed_url", &T::failed_url),
        required("is_main_frame", &T::is_main_frame),
        optional("presentation", &T::presentation));
};
MERIVANE_DESCRIBE(types::events::EventEndLoadData) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("url", &T::url),
        required("status_code", &T::status_code),
        required("is_main_frame", &T::is_main_frame));
};
MERIVANE_DESCRIBE(types::events::EventBrowserAudioState) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("context_id", &T::context_id),
        required("is_started", &T::is_started),
        required("is_muted", &T::is_muted));
};
MERIVANE_DESCRIBE(types::events::EventDownloadStatus) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("url", &T::url),
        required("context", &T::context),
        required("file_name", &T::file_name),
        required("full_path", &T::full_path),
        required("percent", &T::percent),
        required("received_bytes", &T::received_bytes),
        required("total_bytes", &T::total_bytes),
        required("download_speed", &T::download_speed),
        optional("completed_at", &T::completed_at),
        required("state", &T::state));
};
MERIVANE_DESCRIBE(types::events::CloseBrowserTabResult) {
    static constexpr std::string_view module = "types::browser_tab_close";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("status", &T::status),
        optional("scroll_point", &T::scroll_point));
};
MERIVANE_DESCRIBE(types::events::EventContextCefTabsClosedData) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("context_id", &T::context_id),
        required("closed_tabs", &T::closed_tabs));
};
// Stamps out the same description for payloads that consist of an id alone. The closing brace and
// semicolon are part of the macro, so the uses below take no semicolon. A payload that gains a
// second member has to leave this macro and get a description of its own, because the extra member
// would otherwise not be listed.
#define MERIVANE_TAB_ID_PAYLOAD(Type)                                      \
    MERIVANE_DESCRIBE(types::events::Type) {                               \
        static constexpr std::string_view module = "plugins::browser::events"; \
        static constexpr auto fields = wire::fields(required("id", &T::id));  \
    };
MERIVANE_TAB_ID_PAYLOAD(EventCloseTabData)
MERIVANE_TAB_ID_PAYLOAD(EventActivateTabData)
MERIVANE_TAB_ID_PAYLOAD(EventSuspendTabData)
MERIVANE_TAB_ID_PAYLOAD(EventTabInMemoryData)
MERIVANE_TAB_ID_PAYLOAD(EventFramePresentedData)
MERIVANE_TAB_ID_PAYLOAD(EventDownloadOnlyTabData)
#undef MERIVANE_TAB_ID_PAYLOAD
MERIVANE_DESCRIBE(types::events::EventTextSelectionActionData) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        optional("tab_id", &T::tab_id)
            .doc(" Вкладка, которой принадлежит выделение — `None`, если браузер не\n"
                 " удалось сопоставить с нашим tab_id (например, окно уже закрывается)."),
        required("action", &T::action),
        required("text", &T::text));
};
MERIVANE_DESCRIBE(types::events::EventExtensionInstalledData) {
    static constexpr std::string_view module = "plugins::browser::extensions::events";
    static constexpr auto fields = wire::fields(
        required("extension", &T::extension),
        required("is_update", &T::is_update));
};
// Works like the tab macro above, for records holding just the extension. It is undefined after
// its last use, so the name does not leak into files that include this header.
#define MERIVANE_EXTENSION_PAYLOAD(Type)                                               \
    MERIVANE_DESCRIBE(types::events::Type) {                                           \
        static constexpr std::string_view module = "plugins::browser::extensions::events"; \
        static constexpr auto fields = wire::fields(required("extension", &T::extension)); \
    };
MERIVANE_EXTENSION_PAYLOAD(EventExtensionUninstalledData)
MERIVANE_EXTENSION_PAYLOAD(EventExtensionEnabledData)
MERIVANE_EXTENSION_PAYLOAD(EventExtensionDisabledData)
#undef MERIVANE_EXTENSION_PAYLOAD
MERIVANE_DESCRIBE(types::events::EventExtensionPopupClosedData) {
    static constexpr std::string_view module = "plugins::browser::extensions::events";
    static constexpr auto fields = wire::fields(required("tab_id", &T::tab_id), required("ext_id", &T::ext_id));
};
MERIVANE_DESCRIBE(types::events::EventExtensionActionUpdatedData) {
    static constexpr std::string_view module = "plugins::browser::extensions::events";
    static constexpr auto fields = wire::fields(
        required("tab_id", &T::tab_id)
            .doc(" Вкладка, к которой относится изменение, либо пусто\n для глобального изменения, применимого ко всем вкладкам."),
        required("ext_id", &T::ext_id));
};
MERIVANE_DESCRIBE_AS(types::events::AudienceContext, "Audience::Context") {
    static constexpr std::string_view module = "plugins::notifications::envelope";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("context_id", &T::context_id));
};
MERIVANE_DESCRIBE(types::events::NotificationSource) {
    static constexpr std::string_view module = "plugins::notifications::envelope";
    static constexpr std::string_view doc =
        " Отправитель уведомления: приложение для системных, сайт для web-push";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("key", &T::key).doc(" Стабильный ключ группировки: AUMID для ОС, origin для web-push"),
        required("name", &T::name).doc(" Отображаемое имя отправителя"));
};
// Kept outside the description to leave the field list readable. As an inline constexpr variable
// in a header it is one object for the whole program, however many source files include it.
inline constexpr std::string_view kNotificationIconDoc =
    " Картинка уведомления: аватар отправителя или логотип приложения-источника.\n"
    " В системный тост уходит только `data:`-URL, путь показывает лишь оболочка";
// The payload's own type is any JSON value, which is recursive; the bindings take it as given here.
inline constexpr std::string_view kNotificationPayloadDoc =
    " Данные для собственного оформления вида. Форму знает тот, кто рисует; ядро\n"
    " переносит payload не читая.\n"
    " Тип задан вручную как произвольное значение: свободное JSON-значение рекурсивно,\n"
    " и его описание на месте сломало бы генерацию привязок.";
MERIVANE_DESCRIBE(types::events::NotificationContent) {
    static constexpr std::string_view module = "plugins::notifications::envelope";
    static constexpr std::string_view doc =
        " Текст уведомления в том виде, в каком его показывает операционная система. Он же —\n"
        " то, что рисует оболочка, если у вида нет собственного оформления.";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("source", &T::source),
        optional("title", &T::title),
        optional("body", &T::body),
        optional("icon", &T::icon).doc(kNotificationIconDoc));
};
MERIVANE_DESCRIBE_AS(types::events::RouteChat, "RouteTarget::Chat") {
    static constexpr std::string_view module = "plugins::notifications::route";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("chat_key", &T::chat_key));
};
MERIVANE_DESCRIBE_AS(types::events::RouteSite, "RouteTarget::Site") {
    static constexpr std::string_view module = "plugins::notifications::route";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("tab_id", &T::tab_id), required("url", &T::url));
};
MERIVANE_DESCRIBE_AS(types::events::RouteAgentChat, "RouteTarget::AgentChat") {
    static constexpr std::string_view module = "plugins::notifications::route";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("chat_id", &T::chat_id));
};
MERIVANE_DESCRIBE(types::events::NotificationRoute) {
    static constexpr std::string_view module = "plugins::notifications::route";
    static constexpr std::string_view doc =
        " Куда возвращает клик по уведомлению. Маршрут самодостаточен: контекст назван в нём\n"
        " самом, потому что вести по нему может и холодный старт, когда журнала ещё нет";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        optional("context_id", &T::context_id)
            .doc(" Контекст, в котором открывается цель. `None` — цель живёт вне контекстов"),
        required("target", &T::target));
};
MERIVANE_DESCRIBE(types::events::NotificationEnvelope) {
    static constexpr std::string_view module = "plugins::notifications::envelope";
    static constexpr std::string_view doc =
        " Единица журнала уведомлений. Один конверт описывает уведомление целиком: и для центра\n"
        " уведомлений ОС, и для любой поверхности приложения.";
    static constexpr auto rename = Rename::CamelCase;
    // The member types contribute their own forms: id is described through its inner member,
    // audience as a tagged object and kind as a text. An envelope thus contains pieces like
    // "audience": {"type": "context", "contextId": "c1"} and "kind": "agentReply".
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("kind", &T::kind),
        required("audience", &T::audience),
        optional("received_at", &T::received_at),
        required("content", &T::content),
        optional("payload", &T::payload).type_override().doc(kNotificationPayloadDoc),
        optional("route", &T::route).doc(" Куда возвращает клик по уведомлению. `None` — возвращать некуда"),
        required("origin", &T::origin),
        required("dedup", &T::dedup),
        required("deferral", &T::deferral));
};
MERIVANE_DESCRIBE_AS(types::events::NotificationPublishedData, "NotificationPublishedEvent") {
    static constexpr std::string_view module = "plugins::notifications::events";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("envelope", &T::envelope),
        required("system_delivery", &T::system_delivery));
};
MERIVANE_DESCRIBE_AS(types::events::AuthLoginFlowData, "AuthLoginFlowEvent") {
    static constexpr std::string_view module = "plugins::auth::types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("login_id", &T::login_id),
        required("status", &T::status),
        optional("session", &T::session),
        optional("message", &T::message));
};
MERIVANE_DESCRIBE(types::events::DbPoolSnapshotPayload) {
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto rename = Rename::CamelCase;
    // Both fields are required, so an empty pool is sent with an empty rows array. A receiver can
    // thus tell a pool without rows from an event that says nothing about rows.
    static constexpr auto fields = wire::fields(required("name", &T::name), required("rows", &T::rows));
};
MERIVANE_DESCRIBE(types::events::DbPoolChangesSet) {
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("name", &T::name),
        optional("context_id", &T::context_id),
        required("changes", &T::changes));
};
MERIVANE_DESCRIBE(types::events::DbPoolChangesPayload) {
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("sets", &T::sets));
};
MERIVANE_DESCRIBE(types::events::DbProjectionInvalidatedPayload) {
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("reason", &T::reason));
};
MERIVANE_DESCRIBE_AS(types::events::AgentToolProgressData, "AgentToolProgressEvent") {
    static constexpr std::string_view module = "plugins::agent::tools::progress";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        optional("chat_id", &T::chat_id)
            .doc(" `None` для разовых запросов без персистентной истории (например,\n"
                 " quick-test) — тот же случай, что и у `AgentBridgeRequest::chat_id`."),
        required("tool_name", &T::tool_name),
        required("status", &T::status));
};
MERIVANE_DESCRIBE(types::events::NativeAppStateChanged) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("app_id", &T::app_id),
        required("sequence", &T::sequence),
        required("app_state", &T::app_state),
        required("app_state_previous", &T::app_state_previous),
        required("error", &T::error));
};
MERIVANE_DESCRIBE(types::events::WndPosition) {
    static constexpr std::string_view module = "plugins::native_apps::native_app";
    static constexpr auto fields = wire::fields(
        required("x", &T::x),
        required("y", &T::y),
        required("width", &T::width),
        required("height", &T::height));
};
MERIVANE_DESCRIBE(types::events::NativeAppWindowEventData) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("app_id", &T::app_id),
        required("window_id", &T::window_id),
        required("front_window_id", &T::front_window_id),
        required("event_id", &T::event_id),
        required("title", &T::title),
        required("pos", &T::pos));
};
MERIVANE_DESCRIBE(types::events::NativeOperationFailed) {
    static constexpr std::string_view module = "plugins::browser::events";
    // Keys keep their underscores here, but the value of operation_type follows the camel case
    // rule of its enum, as in "operation_type": "closeNativeApp". NativeAppWindowEventData from
    // the same module uses camel case keys, so a shared page-side reader cannot assume app_id or
    // appId for both.
    static constexpr auto fields = wire::fields(
        required("app_id", &T::app_id),
        required("sequence", &T::sequence),
        required("window_id", &T::window_id),
        required("front_window_id", &T::front_window_id),
        required("operation_type", &T::operation_type),
        required("error_code", &T::error_code),
        required("error_message", &T::error_message));
};

// The clipboard content format leaves the process: unknown keys are refused when it is read.
MERIVANE_DESCRIBE(types::events::CanvasClipboardPoint) {
    static constexpr std::string_view module = "plugins::db::types::clipboard";
    static constexpr auto rename = Rename::CamelCase;
    // Closing the format makes adding a field a breaking step: a reader that still has the old
    // list refuses content that carries the new key. The note below is closed in the same way,
    // while CanvasClipboardSource, which only wraps it for the event, is not.
    static constexpr bool closed = true;
    static constexpr auto fields = wire::fields(required("x", &T::x), required("y", &T::y));
};
MERIVANE_DESCRIBE(types::events::CanvasClipboardNote) {
    static constexpr std::string_view module = "plugins::db::types::clipboard";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr bool closed = true;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("position", &T::position),
        required("scale", &T::scale),
        required("content", &T::content),
        required("color", &T::color));
};

MERIVANE_DESCRIBE(types::events::NotificationId) {
    static constexpr std::string_view module = "plugins::notifications::envelope";
    static constexpr std::string_view doc =
        " Идентификатор уведомления. Он же ключ дедупликации: одно логическое уведомление\n"
        " получает один id независимо от поверхности, на которой оказалось.";
    // Pointing to the inner member instead of giving a field list makes the id appear as its text.
    // Adding a second member to NotificationId would need a field list and would change the form
    // of the id wherever it is used.
    static constexpr auto inner = &T::value;
};

MERIVANE_DESCRIBE(types::events::EnergySource) {
    static constexpr std::string_view module = "types::energy_source";
    // The tag sits among the record's own keys, not around them: a battery at 80 percent on charge
    // is {"type": "battery", "percent": 80, "isCharging": true}, and mains power is {"type":
    // "cable"}. For this reason no variant record may have a field whose key equals the tag.
    static constexpr auto encoding = internally_tagged("type");
    // The template arguments are positions in the variant, so they must match the order of its
    // alternatives and the Index enum. This type has no rename rule and sets both texts by hand; a
    // third variant added without wire_name would not get a lower-case text.
    static constexpr auto variants =
        wire::variants(record_variant<0>("Battery").wire_name("battery"), unit_variant<1>("Cable").wire_name("cable"));
};
MERIVANE_DESCRIBE(types::events::CanvasClipboardEntity) {
    static constexpr std::string_view module = "plugins::db::types::clipboard";
    static constexpr auto rename = Rename::CamelCase;
    // This one is tagged by kind, not by type as the other variants are. A note comes out as
    // {"kind": "note", "id": "...", "position": {...}, ...}, so kind is not available as a field
    // name in any record added as an entity.
    static constexpr auto encoding = internally_tagged("kind");
    // The note's own record: its array form and failures name CanvasClipboardNote.
    static constexpr auto variants = wire::variants(newtype_variant<0>("Note"));
};
MERIVANE_DESCRIBE(types::events::LinkContext) {
    static constexpr std::string_view module = "types::app_link";
    static constexpr std::string_view doc =
        " В каком контексте открыть адрес из ссылки снаружи. Нет значения — в активном";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto encoding = internally_tagged("type");
    // The names give the tags auto and id under the camel case rule. Auto has no further keys; Id
    // adds contextId from LinkContextId.
    static constexpr auto variants = wire::variants(
        unit_variant<0>("Auto").doc(" Активный, иначе первый доступный, а если нет ни одного — новый"),
        record_variant<1>("Id"));
};
MERIVANE_DESCRIBE(types::events::Audience) {
    static constexpr std::string_view module = "plugins::notifications::envelope";
    static constexpr std::string_view doc =
        " Кому адресовано уведомление";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto encoding = internally_tagged("type");
    // Positions 1 and 2 have the same C++ type, so swapping these two entries would compile and
    // turn silent notifications into ones shown everywhere, and the reverse. The numbers must
    // agree with Audience::Index.
    static constexpr auto variants = wire::variants(
        record_variant<0>("Context").doc(" Своему контексту: видно и всплывает системным тостом только в нём"),
        unit_variant<1>("Unaddressed").doc(" Никому: видно в любом контексте, но системным тостом не всплывает"),
        unit_variant<2>("Everyone").doc(" Всем: видно в любом контексте и всплывает системным тостом везде"));
};
MERIVANE_DESCRIBE(types::events::RouteTarget) {
    static constexpr std::string_view module = "plugins::notifications::route";
    static constexpr std::string_view doc =
        " Что открыть в контексте маршрута";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto encoding = internally_tagged("type");
    // Names become tags in camel case, for example agentChat and passwordsList. Add a new target
    // at the end of the variant, of Index and of this list: inserting it earlier shifts the
    // positions after it, and 3 and 4 share a type, so the compiler would not notice a mix-up
    // between them.
    static constexpr auto variants = wire::variants(
        record_variant<0>("Chat"),
        record_variant<1>("Site"),
        record_variant<2>("AgentChat"),
        unit_variant<3>("AppUpdate"),
        unit_variant<4>("PasswordsList"));
};

} // namespace merivane::wire
