/*
 * Defines a closed set of analytics events as plain records held in one variant, then describes
 * the enums, the records and the variant to the wire layer through compile-time descriptors.
 * Incoming JSON goes through analytics_event_deserialize into an AnalyticsEvent, and the index of
 * its active alternative later picks the wire name in analytics_event_name. An enum or a record
 * with properties is therefore written twice, once as a type and once as a descriptor, and both
 * must change together. The variant's alternatives and the numbered entries of its descriptor must
 * also keep the same order. The descriptors are constants, so reading and naming share no changing
 * state from here.
 */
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
// Both values have a wire name, so "shared" is a valid input even though the descriptor text says
// the pages send only Local for now.
enum class ContextKind : std::uint8_t { Local, Shared };
enum class ContextExitReason : std::uint8_t { Switched, Home, Removed, Minimized, AppExit };
enum class CanvasEntityKind : std::uint8_t { App, File, Note, Split };
enum class MessengerKind : std::uint8_t { Telegram, External };
enum class MessengerContactSource : std::uint8_t { ChatList, Link };
enum class ChatOpenSource : std::uint8_t { ChatList, Notification, Search };
enum class TutorialScenarioFinishKind : std::uint8_t { Done, Skipped, Reset, Silent };
// Wider than TutorialScenarioFinishKind: a step can also end by Button, Action, Passed or
// Dismissed. The names the two share (Skipped, Reset, Silent) belong to separate types, so a value
// of one can't be assigned to the other without a cast.
enum class TutorialStepFinishKind : std::uint8_t { Button, Action, Skipped, Passed, Reset, Silent, Dismissed };
// Kept apart from TutorialStepFinishKind because these values describe steps whose card was never
// shown. Silent occurs in both: here the step was passed with the tutorial switched off, there an
// active step was ended with it off.
enum class TutorialStepBypassKind : std::uint8_t { Ahead, BehindMilestone, Unseen, Silent };
enum class TutorialToggleSource : std::uint8_t { Dialog, Settings, Reset };
enum class Surface : std::uint8_t { Messenger, FileBrowser, Downloads, Agent };
// Downloads and DownloadsFinished are easy to confuse. The first is the file browser being raised
// to show a downloaded file, the second is the downloads window opening by itself once everything
// in the context has loaded. On the wire they are "downloads" and "downloads_finished".
enum class SurfaceSource : std::uint8_t { Dock, Canvas, Notification, ContextMenu, Search, Downloads, DownloadsFinished };
enum class FileOpenKind : std::uint8_t { Canvas, SystemApp };
enum class FileBrowserFolder : std::uint8_t { Downloads, Trash };
enum class SearchPlace : std::uint8_t { Home, Context, Split };
// Shares CanvasApp, CanvasSplit, CanvasNote and MessengerChat with MainSearchFocusKind, but the
// two lists are independent: a kind added to one doesn't appear in the other. The numeric values
// differ as well, CanvasApp being 2 here and 0 there, so casting between them gives a wrong kind.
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
    // The initialiser only gives a record built in C++ a defined value. It isn't a fallback for
    // input: the property is declared required, so JSON that leaves it out is an error and not
    // false.
    bool is_first_launch = false;
};
struct ShellSessionEnded {
    // Durations are 64-bit because 32 bits of milliseconds run out at 4,294,967,295, about 49.7
    // days, which a session left open could pass.
    std::uint64_t duration_ms = 0;
    // Empty braces set an enum to its zero value, here Minimized. Code that builds the record and
    // forgets this member reports "minimized", and reordering the enumerators changes that
    // default. The same holds for the other enum members initialised this way.
    ShellSessionEndReason end_reason{};
};
struct WorkspaceSnapshot {
    // The three counts are separate inputs. The total isn't computed from the other two, so
    // whoever raises the event must take all three from the same moment.
    std::uint32_t total = 0;
    std::uint32_t active = 0;
    std::uint32_t archived = 0;
};
struct ContextCreated {
    std::string context_id;
    ContextKind kind{};
};
// Has the same members as ContextCreated but must remain its own type. The variant tells events
// apart by type, and its converting constructor can pick an alternative only when that type occurs
// once; an alias would make the choice ambiguous.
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
// Empty, yet still two distinct types, so that each has its own index in the variant (11 and 12)
// and an event can be made straight from AppSignedIn{} or AppSignedOut{}.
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
    // Required whatever the value of kind, so a scenario that ends as Skipped or Reset must still
    // send a string here.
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
// Unlike TutorialStepFinished it has no durations and no session count: it reports a step that was
// never displayed, so there is no display time to give. It also needs no earlier
// TutorialStepStarted, while a finished step does.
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
    // The two ids are optional independently of each other, so one may be set without the other.
    // An empty string counts as a present value and differs from none.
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
    // None when the surface opens outside a context. The key isn't dropped in the collector's
    // form: analytics_event_properties puts null there, so the set of keys for this event stays
    // constant.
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
    // The count comes first here, so positional initialisation reads {3, id}, unlike the records
    // that begin with context_id. A batch of files is one event: adding three files at once gives
    // a single event with count 3, not three events.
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
    // Tells which kind of entity was focused. The descriptor sets no rule linking it to target, so
    // code that reads the event must allow for any pairing of the two, including Entity with no
    // focus kind.
    std::optional<MainSearchFocusKind> focus_kind;
};
struct NotificationShown {
    AnalyticsNotificationKind kind{};
    NotificationShownSurface surface{};
    std::optional<std::string> context_id;
};
// Carries the route and not the notification's kind, because the click delivers nothing else. A
// click therefore can't be matched to a particular NotificationShown from these properties.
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
    // Meant for the Passwords item alone, which has a submenu of its own. For example, item
    // "passwords" with subitem "settings" is the password manager's settings, while item
    // "settings" with no subitem is the main menu's own entry.
    std::optional<PasswordsMenuItem> subitem;
};
// Holds the kind of change and nothing that identifies the entry; the descriptor text rules out
// sending addresses or logins, so a new member must respect that. Each entry raises its own event:
// a CSV import of 200 rows yields 200 of them.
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

// Written by hand, so it must be raised with every new alternative: the last index is 41, hence
// 42. std::variant_size is defined for std::variant itself and not for a class derived from it, so
// it can't be applied to AnalyticsEvent directly.
inline constexpr std::size_t kAnalyticsEventCount = 42;

// Reads the pages' "event" argument. No side effects; any thread.
Result<AnalyticsEvent> analytics_event_deserialize(const wire::JsonValue& value);

// The event's snake_case wire name ("app_launched", ...).
const std::string& analytics_event_name(const AnalyticsEvent& event);

// Registers AnalyticsEvent (with the enums of its properties) in the catalogue on first use and
// returns the reference to it: the type of the argument "event" of analytics_capture.
Result<catalogue::TypeDescription> describe_analytics_event_type(catalogue::TypeCatalogue& catalogue);

} // namespace merivane::analytics

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("analytics::events");
// Variant names are declared as spelled in C++; the wire form is their snake_case. Doc texts keep
// the blank after the comment marker on every line.
#define MERIVANE_ANALYTICS_UNIT(value) unit(#value, E::value)
// The variadic part is the list of U(...) entries, which name E and so make sense only inside the
// descriptor body opened here. analytics_enum_name finds a value by searching this list and then
// uses the position found as the index into the wire names. The order may thus differ from the
// enum's, but an enumerator left out of the list makes that function panic when it meets the
// value.
#define MERIVANE_ANALYTICS_ENUM(Type, doc_text, ...)                    \
    MERIVANE_DESCRIBE(analytics::Type) {                                \
        static constexpr std::string_view module = "analytics::events"; \
        static constexpr std::string_view doc = doc_text;               \
        static constexpr auto rename = Rename::SnakeCase;               \
        static constexpr auto variants = wire::variants(__VA_ARGS__);   \
    }

// A short alias for the list below. U(ChatList) becomes unit("ChatList", E::ChatList), and the
// snake_case rename turns the text into "chat_list", so renaming an enumerator also changes what
// goes over the wire. It is undefined after the list, since a macro named by one letter would
// rewrite template parameters of that name in any header included later.
#define U MERIVANE_ANALYTICS_UNIT
MERIVANE_ANALYTICS_ENUM(ShellSessionEndReason, "", U(Minimized), U(Closed));
MERIVANE_ANALYTICS_ENUM(ContextKind, " Совместного доступа к контекстам пока нет, поэтому фронт всегда шлёт `Local`.",
                        U(Local), U(Shared));
MERIVANE_ANALYTICS_ENUM(ContextExitReason, "", U(Switched), U(Home), U(Removed), U(Minimized), U(AppExit));
// The doc text says this list repeats CanvasObjectKind. The link is by convention only, so a kind
// added there has to be added by hand to the enum and to this entry.
MERIVANE_ANALYTICS_ENUM(CanvasEntityKind, " Типы сущностей холста. Повторяют `CanvasObjectKind`", U(App), U(File),
                        U(Note), U(Split));
MERIVANE_ANALYTICS_ENUM(MessengerKind,
                        " Мессенджеры, с которыми работает приложение. Повторяют поле `messenger` чата",
                        U(Telegram), U(External));
MERIVANE_ANALYTICS_ENUM(MessengerContactSource, "", U(ChatList), U(Link));
MERIVANE_ANALYTICS_ENUM(ChatOpenSource,
                        " Откуда открыли чат: из списка в окне мессенджера, из уведомления или из поиска",
                        U(ChatList), U(Notification), U(Search));
MERIVANE_ANALYTICS_ENUM(TutorialScenarioFinishKind, " Тип завершения сценария",
                        U(Done).doc(" Успешно завершён"), U(Skipped).doc(" Пропущен"),
                        U(Reset).doc(" Завершён при сбросе обучения"),
                        U(Silent).doc(" Сценарий был завершён с выключенным обучением"));
MERIVANE_ANALYTICS_ENUM(TutorialStepFinishKind, " Тип завершения активного шага", U(Button), U(Action),
                        U(Skipped).doc(" Пропущен при пропуске обучения"),
                        U(Passed).doc(" Прошёл без собственного действия (например, по фронтиру)"),
                        U(Reset).doc(" Сброс шага при сбросе онбординга"),
                        U(Silent).doc(" Шаг был завершён с выключенным обучением"),
                        U(Dismissed).doc(" Шаг пропущен крестиком на карточке"));
MERIVANE_ANALYTICS_ENUM(TutorialStepBypassKind, " Тип пропуска шага",
                        U(Ahead).doc(" Действие было совершено до показа карточки"),
                        U(BehindMilestone).doc(" Действие было пропущено при передвижении фронтира до следующей вехи"),
                        U(Unseen).doc(" Карточка была текущей, но не была ни разу показана"),
                        U(Silent).doc(" Шаг был пройден с выключенным обучением"));
MERIVANE_ANALYTICS_ENUM(TutorialToggleSource, " Тип источника переключения", U(Dialog).doc(" Диалоговое окно"),
                        U(Settings).doc(" Настройки"), U(Reset).doc(" Сброс обучения"));
MERIVANE_ANALYTICS_ENUM(Surface, "", U(Messenger), U(FileBrowser), U(Downloads), U(Agent));
MERIVANE_ANALYTICS_ENUM(SurfaceSource, "", U(Dock), U(Canvas), U(Notification), U(ContextMenu),
                        U(Search).doc(" Окно мессенджера поднимается как следствие открытия чата из поиска"),
                        U(Downloads).doc(" Файловый браузер поднимается показом скачанного файла"),
                        U(DownloadsFinished).doc(" Окно загрузок всплывает само, когда в контексте дозагрузилось всё"));
MERIVANE_ANALYTICS_ENUM(FileOpenKind, " Вебвью-типы открываются на холсте, остальные уходят в системное приложение",
                        U(Canvas), U(SystemApp));
MERIVANE_ANALYTICS_ENUM(FileBrowserFolder, "", U(Downloads), U(Trash));
MERIVANE_ANALYTICS_ENUM(SearchPlace, "", U(Home), U(Context), U(Split));
MERIVANE_ANALYTICS_ENUM(ContextSearchResultKind, " Что открывают из поиска в контексте и в сплите",
                        U(Query).doc(" Поисковая подсказка: уходит в поисковик"), U(Url).doc(" Подсказка-адрес"),
                        U(CanvasApp), U(CanvasSplit), U(CanvasNote), U(MessengerChat),
                        U(SitePreset).doc(" Пресет сайта из набора по локали"),
                        U(Tool).doc(" Пока один пункт — создание заметки"), U(QueryHistory));
MERIVANE_ANALYTICS_ENUM(MainSearchTarget, "", U(Context).doc(" Выбрали контекст целиком"),
                        U(Entity).doc(" Подъехали к сущности внутри контекста"));
MERIVANE_ANALYTICS_ENUM(MainSearchFocusKind, " Виды сущностей в выдаче поиска на главной", U(CanvasApp),
                        U(CanvasSplit), U(CanvasNote), U(MessengerChat));
// Another hand-kept copy, as is NotificationClickTarget below: their texts name NotificationKind
// and RouteTarget in the notifications plugin as the sources to follow.
MERIVANE_ANALYTICS_ENUM(AnalyticsNotificationKind, " Повторяют `NotificationKind` из `plugins/notifications`",
                        U(Messenger), U(Cef), U(Os), U(AgentReply), U(AgentRequest), U(AppUpdate),
                        U(PasswordsImport));
// The two string literals have no comma between them, so the compiler joins them into the single
// doc_text argument. A comma there would push the second piece into the list of variants.
MERIVANE_ANALYTICS_ENUM(NotificationShownSurface,
                        " Где человек увидел уведомление. Показывает либо ОС, либо приложение:\n"
                        " тост рисуется только когда система уведомления не приняла",
                        U(Os), U(AppToast));
MERIVANE_ANALYTICS_ENUM(NotificationClickTarget, " Повторяют `RouteTarget` из `plugins/notifications`", U(Chat),
                        U(Site), U(AgentChat), U(AppUpdate), U(PasswordsList));
MERIVANE_ANALYTICS_ENUM(WindowMode, "", U(Fullscreen), U(Windowed));
MERIVANE_ANALYTICS_ENUM(WindowModeSource,
                        " Режим меняет и человек, и само приложение: источник отделяет одно от другого", U(Menu),
                        U(Shortcut), U(System).doc(" Нативная кнопка полноэкранного режима"), U(AuthChange),
                        U(FileInSystemApp).doc(" Любой не-вебвью файл уходит в системное приложение и переводит окно"),
                        U(ExternalLink).doc(" Ссылка внешнего протокола тоже уходит в систему и тоже переводит окно"));
MERIVANE_ANALYTICS_ENUM(MainMenuItem, " Пункты бургер-меню на главной", U(Settings), U(Passwords), U(Archive),
                        U(Support), U(HelpCenter));
MERIVANE_ANALYTICS_ENUM(PasswordsMenuItem, "", U(List), U(Checkup), U(Settings));
MERIVANE_ANALYTICS_ENUM(PasswordChangeKind, " Что случилось с записью пароля: добавили, поправили или удалили",
                        U(Added), U(Changed), U(Removed));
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

// One identifier supplies both the JSON key and the member pointer: R(duration_ms) becomes
// required("duration_ms", &T::duration_ms). The key can't drift from the member, but renaming a
// member changes the wire format. The records set no rename rule, so members must already be
// spelled as the pages send them.
#define R(key) required(#key, &T::key)
// Goes with std::optional members, where an absent key and an explicit null both read as none.
// Changing an entry from O to R makes senders that omit the key fail.
#define O(key) optional(#key, &T::key)
MERIVANE_ANALYTICS_RECORD(AppLaunched, R(is_first_launch));
// A full event of this kind reads {"event": "shell_session_ended", "properties": {"duration_ms":
// 1500, "end_reason": "closed"}}. Without end_reason the read fails and doesn't fall back to the
// member's initial value.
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
// AppSignedIn and AppSignedOut come before this one in the catalogue but have no record
// descriptor, as they have no properties to describe; the event's own descriptor lists them as
// unit variants.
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
// The shortest valid properties are {"enabled": false, "source": "settings"}, which leave both ids
// as none.
MERIVANE_ANALYTICS_RECORD(TutorialToggled, R(enabled), R(source), O(scenario_id), O(step_id));
MERIVANE_ANALYTICS_RECORD(TutorialProgressSnapshot, R(completed_scenarios), R(scenarios_in_progress),
                          R(total_scenarios), R(completed_steps), R(total_steps), R(enabled));
MERIVANE_ANALYTICS_RECORD(SurfaceOpened, R(surface), R(source), O(context_id));
MERIVANE_ANALYTICS_RECORD(MessengerSelected, R(context_id), R(messenger));
MERIVANE_ANALYTICS_RECORD(FileBrowserOsOpened, R(context_id));
// Properties are matched by key, so the pages may send context_id before count. The order here
// follows the struct for readability and isn't a demand on the input.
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
// The .doc call applies to the optional field that O(subitem) expands to, so a single property can
// carry its own text within the record.
MERIVANE_ANALYTICS_RECORD(MainMenuItemOpened, R(item),
                          O(subitem).doc(" Только у менеджера паролей: у него подменю из трёх пунктов"));
MERIVANE_ANALYTICS_RECORD(PasswordEntryChanged, R(kind));
#undef O
#undef R
#undef MERIVANE_ANALYTICS_RECORD

// The event: adjacently tagged by "event" and "properties"; a record's properties must be an
// object (an array is never read by position).
MERIVANE_DESCRIBE(analytics::AnalyticsEvent) {
    static constexpr std::string_view doc =
        " Каталог того, что уходит в PostHog. Держим одним файлом намеренно: состав\n"
        " телеметрии должен просматриваться целиком.";
    // Applies to the event names alone: "AppLaunched" goes out as "app_launched". Property keys
    // and enum values get their spelling from their own descriptors.
    static constexpr auto rename = Rename::SnakeCase;
    // With this encoding ["app_launched", {"is_first_launch": true}] is readable, while
    // ["app_launched", [true]] is refused.
    static constexpr auto encoding = adjacently_tagged("event", "properties").content_as_object();
    // The number in each entry is the alternative's index in AnalyticsEvent, and the entry's place
    // in the list must equal it, because analytics_event_name looks names up by event.index(). If
    // entries 28 and 29 changed places, a FileAddedToContext would be named
    // "folder_links_added_to_context", and as both records have the same members their data would
    // give no hint. A new event is simplest to add at the end, as 42; one put in the middle
    // renumbers all that follow.
    static constexpr auto variants = wire::variants(
        record_variant<0>("AppLaunched"),
        record_variant<1>("ShellSessionEnded"),
        record_variant<2>("WorkspaceSnapshot"),
        record_variant<3>("ContextCreated"),
        record_variant<4>("ContextEntered"),
        record_variant<5>("ContextExited"),
        record_variant<6>("EntityAdded"),
        record_variant<7>("MessengerSignedIn"),
        record_variant<8>("MessengerSignedOut"),
        record_variant<9>("MessengerContactAdded"),
        record_variant<10>("MessengerChatOpened"),
        unit_variant<11>("AppSignedIn"),
        unit_variant<12>("AppSignedOut"),
        record_variant<13>("CanvasAppOpened"),
        record_variant<14>("CanvasAppClosed"),
        record_variant<15>("ContextSnapshot"),
        record_variant<16>("TutorialScenarioStarted")
            .doc(" Начался сценарий онбординга"),
        record_variant<17>("TutorialScenarioFinished")
            .doc(" Сценарий онбординга завершён. Событие не может быть без стартового парного `TutorialScenarioStarted`"),
        record_variant<18>("TutorialStepStarted")
            .doc(" Начался шаг онбординга"),
        record_variant<19>("TutorialStepFinished")
            .doc(" Завершился шаг онбординга. Строго парное с `TutorialStepStarted`,\n"
                 " из чего следует, что на момент события шаг был хотя бы один раз показан"),
        record_variant<20>("TutorialStepBypassed")
            .doc(" Завершён шаг онбординга, который не был показан ни разу.\n"
                 " В отличие от `TutorialStepFinished`, не обязано иметь пару - позволяет фиксировать шаги, которые не были показаны ни разу"),
        record_variant<21>("TutorialCustomAction")
            .doc(" Клик по кастомной кнопке шага онбординга: запускает действие шага, сам шаг закрывается после него"),
        record_variant<22>("TutorialLinkOpened")
            .doc(" Переход по ссылке из карточки онбординга в системный браузер"),
        record_variant<23>("TutorialToggled"),
        record_variant<24>("TutorialProgressSnapshot"),
        record_variant<25>("SurfaceOpened")
            .doc(" Окно приложения открылось: по клику человека или само, что видно по\n"
                 " источнику. Одно событие на все окна: новая поверхность не потребует варианта"),
        record_variant<26>("MessengerSelected"),
        record_variant<27>("FileBrowserOsOpened"),
        record_variant<28>("FileAddedToContext")
            .doc(" Пачка файлов — одно событие со счётчиком"),
        record_variant<29>("FolderLinksAddedToContext"),
        record_variant<30>("FileOpened"),
        record_variant<31>("FileBrowserFolderOpened"),
        record_variant<32>("FileDownloaded"),
        record_variant<33>("DownloadsToFileBrowser"),
        record_variant<34>("SearchOpened"),
        record_variant<35>("ContextSearchResultOpened"),
        record_variant<36>("MainSearchContextOpened"),
        record_variant<37>("NotificationShown")
            .doc(" Показом считаем два случая: уведомление показала ОС или приложение\n"
                 " нарисовало тост. Непоказанные — не адресованные контексту и отложенные,\n"
                 " которые так и не всплыли — не отправляем"),
        record_variant<38>("NotificationClicked")
            .doc(" Клик приносит только маршрут: типа уведомления в нём нет, сопоставить с\n"
                 " показом нечем. Зато видно, куда клик привёл"),
        record_variant<39>("WindowModeChanged"),
        record_variant<40>("MainMenuItemOpened"),
        record_variant<41>("PasswordEntryChanged")
            .doc(" Наблюдатель менеджера паролей сообщает о каждой записи, поэтому импорт\n"
                 " CSV даёт событие на строку. Ни адресов, ни логинов не отправляем"));
};

} // namespace merivane::wire
