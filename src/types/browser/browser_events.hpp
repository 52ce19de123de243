#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/json/wire.hpp"
#include "types/args/screen_geometry.hpp"
#include "types/browser/browser_records.hpp"
#include "types/error.hpp"
#include "types/events/event.hpp"
#include "types/json_result.hpp"

// The browser area's event payloads and events.
// A descriptor's `line` is where the printed catalogue places its type.
namespace merivane::types::events {

struct BrowserUrlPresentation {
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
    std::optional<BrowserUrlPresentation> presentation;
};
struct EventFaviconData {
    std::string id;
    std::string favicon_path;
};
struct EventPopupHeaderData {
    std::string parent_id;
    bool active = false;
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::optional<std::string> favicon_path;
    std::optional<BrowserUrlPresentation> presentation;
};
struct EventOpenNewTabData {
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
    enum Index : std::size_t { Auto, Id };
};
struct EventOpenTabBrowserData {
    std::string url;
    bool open_now = false;
    std::optional<LinkContext> context;
};

struct EventErrorLoadingData {
    std::string id;
    std::string error_text;
    std::string failed_url;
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
    std::string context;
    std::string file_name;
    std::string full_path;
    std::int32_t percent = 0;
    std::int64_t received_bytes = 0;
    std::int64_t total_bytes = 0;
    std::int64_t download_speed = 0;
    std::optional<std::int64_t> completed_at;
    DownloadState state = DownloadState::Pending;
};

enum class CloseBrowserTabStatus { Closed, Missing };
struct CloseBrowserTabResult {
    std::string id;
    CloseBrowserTabStatus status = CloseBrowserTabStatus::Closed;
    std::optional<args::ScrollPoint> scroll_point;
};
struct EventContextCefTabsClosedData {
    std::string context_id;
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
    std::optional<std::string> tab_id;
    TextSelectionAction action = TextSelectionAction::AskAi;
    std::string text;
};

struct EventExtensionInstalledData {
    ExtensionInfo extension;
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

enum class NativeAppState { Unknown, Launching, Running, Hidden, Closing, Closed, Failed, Crashed };
// Two texts, written as a two-element array.
using TextPair = std::pair<std::string, std::string>;
struct NativeAppStateChanged {
    std::string app_id;
    std::uint32_t sequence = 0;
    NativeAppState app_state = NativeAppState::Unknown;
    NativeAppState app_state_previous = NativeAppState::Unknown;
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
    NativeOperationType operation_type = NativeOperationType::Unknown;
    std::string error_code;
    std::string error_message;
};

struct BrowserFileDialogData {
    std::string tab_id;
    bool open = false;
};

MERIVANE_EVENT_IN(ExternalProtocolEvent, "plugins::browser::events", std::string);
MERIVANE_EVENT(BrowserFileDialogEvent, BrowserFileDialogData);
MERIVANE_EVENT_IN_TO(PasswordAddedEvent, "plugins::browser::events", "passwords", PasswordEntryData);
MERIVANE_EVENT_IN_TO(PasswordChangedEvent, "plugins::browser::events", "passwords", PasswordEntryData);
MERIVANE_EVENT_IN_TO(PasswordRemovedEvent, "plugins::browser::events", "passwords", PasswordEntryData);
MERIVANE_EVENT_IN_TO(PasswordImportConflictsEvent, "plugins::browser::events", "passwords", std::vector<PasswordEntryData>);
MERIVANE_EVENT_IN_TO(PasswordImportCompleteEvent, "plugins::browser::events", "passwords", EventPasswordImportComplete);
MERIVANE_EVENT_IN(ExtensionLoadErrorEvent, "plugins::browser::extensions::events", JsonResult<ExtensionLoadFailure>);
MERIVANE_EVENT_IN(BrowserLoadingEvent, "plugins::browser::events", JsonResult<EventBrowserLoadingData>);
MERIVANE_EVENT_IN(BrowserTitleEvent, "plugins::browser::events", JsonResult<EventBrowserTitleData>);
MERIVANE_EVENT_IN(OpenTabBrowserEvent, "plugins::browser::events", JsonResult<EventOpenTabBrowserData>);
MERIVANE_EVENT_IN(OpenNewTabEvent, "plugins::browser::events", JsonResult<EventOpenNewTabData>);
MERIVANE_EVENT_IN(DownloadOnlyTabEvent, "plugins::browser::events", JsonResult<EventDownloadOnlyTabData>);
MERIVANE_EVENT_IN(CloseTabEvent, "plugins::browser::events", JsonResult<EventCloseTabData>);
MERIVANE_EVENT_IN(ContextCefTabsClosedEvent, "plugins::browser::events", JsonResult<EventContextCefTabsClosedData>);
MERIVANE_EVENT_IN(ActivateTabEvent, "plugins::browser::events", JsonResult<EventActivateTabData>);
MERIVANE_EVENT_IN(NavStateEvent, "plugins::browser::events", JsonResult<EventNavStateData>);
MERIVANE_EVENT_IN(AddressChangeEvent, "plugins::browser::events", JsonResult<EventAddressChangeData>);
MERIVANE_EVENT_IN(FaviconEvent, "plugins::browser::events", JsonResult<EventFaviconData>);
MERIVANE_EVENT_IN(PopupHeaderEvent, "plugins::browser::events", JsonResult<EventPopupHeaderData>);
MERIVANE_EVENT_IN(ErrorLoadingEvent, "plugins::browser::events", JsonResult<EventErrorLoadingData>);
MERIVANE_EVENT_IN(EndLoadEvent, "plugins::browser::events", JsonResult<EventEndLoadData>);
MERIVANE_EVENT_IN(DownloadStatus, "plugins::browser::events", JsonResult<EventDownloadStatus>);
MERIVANE_EVENT_IN(BrowserAudioState, "plugins::browser::events", JsonResult<EventBrowserAudioState>);
MERIVANE_EVENT_IN(SuspendTabEvent, "plugins::browser::events", JsonResult<EventSuspendTabData>);
MERIVANE_EVENT_IN(TabInMemoryEvent, "plugins::browser::events", JsonResult<EventTabInMemoryData>);
MERIVANE_EVENT_HEAD(FramePresentedEvent, JsonResult<EventFramePresentedData>)
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr std::string_view doc = " Вкладка показала первый кадр после показа окна — её снова можно снимать.";
};
MERIVANE_EVENT_IN_TO(TextSelectionActionEvent, "plugins::browser::events", "main", EventTextSelectionActionData);
MERIVANE_EVENT_IN(ExtensionInstalledEvent, "plugins::browser::extensions::events", JsonResult<EventExtensionInstalledData>);
MERIVANE_EVENT_IN(ExtensionUninstalledEvent, "plugins::browser::extensions::events", JsonResult<EventExtensionUninstalledData>);
MERIVANE_EVENT_IN(ExtensionEnabledEvent, "plugins::browser::extensions::events", JsonResult<EventExtensionEnabledData>);
MERIVANE_EVENT_IN(ExtensionDisabledEvent, "plugins::browser::extensions::events", JsonResult<EventExtensionDisabledData>);
MERIVANE_EVENT_IN(ExtensionPopupClosedEvent, "plugins::browser::extensions::events", JsonResult<EventExtensionPopupClosedData>);
MERIVANE_EVENT_IN(ExtensionActionUpdatedEvent, "plugins::browser::extensions::events", JsonResult<EventExtensionActionUpdatedData>);
MERIVANE_EVENT_IN(NativeAppStateChangedEvent, "plugins::browser::events", NativeAppStateChanged);
MERIVANE_EVENT_IN(NativeWindowAddedEvent, "plugins::browser::events", NativeAppWindowEventData);
MERIVANE_EVENT_IN(NativeWindowUpdatedEvent, "plugins::browser::events", NativeAppWindowEventData);
MERIVANE_EVENT_IN(NativeWindowRemovedEvent, "plugins::browser::events", NativeAppWindowEventData);
MERIVANE_EVENT_IN(NativeOperationFailedEvent, "plugins::browser::events", NativeOperationFailed);

} // namespace merivane::types::events

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::browser::events");
MERIVANE_DESCRIBE(types::events::DownloadState) {
    static constexpr int line = 460;
    static constexpr std::string_view module = "plugins::browser::downloads::meta";
    static constexpr auto variants = wire::variants(
        unit("Pending", E::Pending),
        unit("InProgress", E::InProgress),
        unit("Cancel", E::Cancel),
        unit("Pause", E::Pause),
        unit("Finished", E::Finished),
        unit("Error", E::Error));
};
MERIVANE_DESCRIBE(types::events::CloseBrowserTabStatus) {
    static constexpr int line = 470;
    static constexpr std::string_view module = "types::browser_tab_close";
    static constexpr auto rename = Rename::LowerCase;
    static constexpr auto variants = wire::variants(unit("Closed", E::Closed), unit("Missing", E::Missing));
};
MERIVANE_DESCRIBE(types::events::TextSelectionAction) {
    static constexpr int line = 475;
    static constexpr std::string_view doc =
        " Действие, выбранное в пункте контекстного меню CEF-вкладки для выделенного\n"
        " текста. Один вариант сейчас (\"Спросить у ИИ\"), но перечисление — не булев\n"
        " флаг: `context_menu` уже готов добавлять новые пункты (перевести,\n"
        " объяснить, суммировать...) без новой инфраструктуры на этой стороне.";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(unit("AskAi", E::AskAi));
};
MERIVANE_DESCRIBE(types::events::NativeAppState) {
    static constexpr int line = 547;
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
    static constexpr int line = 559;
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
MERIVANE_DESCRIBE(types::events::BrowserUrlPresentation) {
    static constexpr int line = 659;
    static constexpr std::string_view module = "plugins::browser::url_presentation";
    static constexpr std::string_view doc = " Только текст для интерфейса. Исходный URL остаётся у вызывающего.";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("origin", &T::origin),
        required("encoded_tail", &T::encoded_tail),
        required("readable_tail", &T::readable_tail));
};
MERIVANE_DESCRIBE(types::events::EventBrowserTitleData) {
    static constexpr int line = 668;
    static constexpr auto fields = wire::fields(required("id", &T::id), required("title", &T::title));
};
MERIVANE_DESCRIBE(types::events::EventBrowserLoadingData) {
    static constexpr int line = 672;
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("id", &T::id), required("percent", &T::percent));
};
MERIVANE_DESCRIBE(types::events::EventNavStateData) {
    static constexpr int line = 677;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("is_loading", &T::is_loading),
        required("can_back", &T::can_back),
        required("can_forward", &T::can_forward),
        required("popup_open", &T::popup_open));
};
MERIVANE_DESCRIBE(types::events::EventAddressChangeData) {
    static constexpr int line = 686;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("new_url", &T::new_url),
        optional("presentation", &T::presentation));
};
MERIVANE_DESCRIBE(types::events::EventFaviconData) {
    static constexpr int line = 693;
    static constexpr auto fields = wire::fields(required("id", &T::id), required("favicon_path", &T::favicon_path));
};
MERIVANE_DESCRIBE(types::events::EventPopupHeaderData) {
    static constexpr int line = 697;
    static constexpr auto fields = wire::fields(
        required("parent_id", &T::parent_id),
        required("active", &T::active),
        optional("url", &T::url),
        optional("title", &T::title),
        optional("favicon_path", &T::favicon_path),
        optional("presentation", &T::presentation));
};
MERIVANE_DESCRIBE(types::events::EventOpenNewTabData) {
    static constexpr int line = 707;
    static constexpr auto fields = wire::fields(
        required("id_from", &T::id_from),
        required("url", &T::url),
        required("open_now", &T::open_now),
        optional("presentation", &T::presentation));
};
MERIVANE_DESCRIBE_AS(types::events::LinkContextId, "LinkContext::Id") {
    static constexpr int line = 715;
    static constexpr std::string_view module = "types::app_link";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("context_id", &T::context_id));
};
MERIVANE_DESCRIBE(types::events::EventOpenTabBrowserData) {
    static constexpr int line = 720;
    static constexpr auto fields = wire::fields(
        required("url", &T::url),
        required("open_now", &T::open_now),
        optional("context", &T::context));
};
MERIVANE_DESCRIBE(types::events::EventErrorLoadingData) {
    static constexpr int line = 727;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("error_text", &T::error_text),
        required("failed_url", &T::failed_url),
        required("is_main_frame", &T::is_main_frame),
        optional("presentation", &T::presentation));
};
MERIVANE_DESCRIBE(types::events::EventEndLoadData) {
    static constexpr int line = 736;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("url", &T::url),
        required("status_code", &T::status_code),
        required("is_main_frame", &T::is_main_frame));
};
MERIVANE_DESCRIBE(types::events::EventBrowserAudioState) {
    static constexpr int line = 744;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("context_id", &T::context_id),
        required("is_started", &T::is_started),
        required("is_muted", &T::is_muted));
};
MERIVANE_DESCRIBE(types::events::EventDownloadStatus) {
    static constexpr int line = 752;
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
    static constexpr int line = 767;
    static constexpr std::string_view module = "types::browser_tab_close";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("status", &T::status),
        optional("scroll_point", &T::scroll_point));
};
MERIVANE_DESCRIBE(types::events::EventContextCefTabsClosedData) {
    static constexpr int line = 775;
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("context_id", &T::context_id),
        required("closed_tabs", &T::closed_tabs));
};
#define MERIVANE_TAB_ID_PAYLOAD(Type, at)                                      \
    MERIVANE_DESCRIBE(types::events::Type) {                               \
        static constexpr int line = at;                                    \
        static constexpr auto fields = wire::fields(required("id", &T::id));  \
    };
MERIVANE_TAB_ID_PAYLOAD(EventCloseTabData, 787)
MERIVANE_TAB_ID_PAYLOAD(EventActivateTabData, 788)
MERIVANE_TAB_ID_PAYLOAD(EventSuspendTabData, 789)
MERIVANE_TAB_ID_PAYLOAD(EventTabInMemoryData, 790)
MERIVANE_TAB_ID_PAYLOAD(EventFramePresentedData, 791)
MERIVANE_TAB_ID_PAYLOAD(EventDownloadOnlyTabData, 792)
#undef MERIVANE_TAB_ID_PAYLOAD
MERIVANE_DESCRIBE(types::events::EventTextSelectionActionData) {
    static constexpr int line = 794;
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        optional("tab_id", &T::tab_id)
            .doc(" Вкладка, которой принадлежит выделение — `None`, если браузер не\n"
                 " удалось сопоставить с нашим tab_id (например, окно уже закрывается)."),
        required("action", &T::action),
        required("text", &T::text));
};
MERIVANE_DESCRIBE(types::events::EventExtensionInstalledData) {
    static constexpr int line = 804;
    static constexpr std::string_view module = "plugins::browser::extensions::events";
    static constexpr auto fields = wire::fields(
        required("extension", &T::extension),
        required("is_update", &T::is_update));
};
#define MERIVANE_EXTENSION_PAYLOAD(Type, at)                                               \
    MERIVANE_DESCRIBE(types::events::Type) {                                           \
        static constexpr int line = at;                                                \
        static constexpr std::string_view module = "plugins::browser::extensions::events"; \
        static constexpr auto fields = wire::fields(required("extension", &T::extension)); \
    };
MERIVANE_EXTENSION_PAYLOAD(EventExtensionUninstalledData, 815)
MERIVANE_EXTENSION_PAYLOAD(EventExtensionEnabledData, 816)
MERIVANE_EXTENSION_PAYLOAD(EventExtensionDisabledData, 817)
#undef MERIVANE_EXTENSION_PAYLOAD
MERIVANE_DESCRIBE(types::events::EventExtensionPopupClosedData) {
    static constexpr int line = 819;
    static constexpr std::string_view module = "plugins::browser::extensions::events";
    static constexpr auto fields = wire::fields(required("tab_id", &T::tab_id), required("ext_id", &T::ext_id));
};
MERIVANE_DESCRIBE(types::events::EventExtensionActionUpdatedData) {
    static constexpr int line = 823;
    static constexpr std::string_view module = "plugins::browser::extensions::events";
    static constexpr auto fields = wire::fields(
        required("tab_id", &T::tab_id)
            .doc(" Вкладка, к которой относится изменение, либо пусто\n для глобального изменения, применимого ко всем вкладкам."),
        required("ext_id", &T::ext_id));
};
MERIVANE_DESCRIBE(types::events::NativeAppStateChanged) {
    static constexpr int line = 958;
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("app_id", &T::app_id),
        required("sequence", &T::sequence),
        required("app_state", &T::app_state),
        required("app_state_previous", &T::app_state_previous),
        required("error", &T::error));
};
MERIVANE_DESCRIBE(types::events::WndPosition) {
    static constexpr int line = 968;
    static constexpr std::string_view module = "plugins::native_apps::native_app";
    static constexpr auto fields = wire::fields(
        required("x", &T::x),
        required("y", &T::y),
        required("width", &T::width),
        required("height", &T::height));
};
MERIVANE_DESCRIBE(types::events::NativeAppWindowEventData) {
    static constexpr int line = 976;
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
    static constexpr int line = 987;
    static constexpr auto fields = wire::fields(
        required("app_id", &T::app_id),
        required("sequence", &T::sequence),
        required("window_id", &T::window_id),
        required("front_window_id", &T::front_window_id),
        required("operation_type", &T::operation_type),
        required("error_code", &T::error_code),
        required("error_message", &T::error_message));
};
MERIVANE_DESCRIBE(types::events::LinkContext) {
    static constexpr int line = 1039;
    static constexpr std::string_view module = "types::app_link";
    static constexpr std::string_view doc =
        " В каком контексте открыть адрес из ссылки снаружи. Нет значения — в активном";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto encoding = internally_tagged("type");
    static constexpr auto variants = wire::variants(
        unit_variant<0>("Auto").doc(" Активный, иначе первый доступный, а если нет ни одного — новый"),
        record_variant<1>("Id"));
};

MERIVANE_DESCRIBE_AS(types::events::BrowserFileDialogData, "BrowserFileDialogEvent") {
    static constexpr int line = 241;
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("tab_id", &T::tab_id), required("open", &T::open));
};

} // namespace merivane::wire

// The area's events: their emitters' payload writers (compiled in the area's codecs file) and the
// area's line in AllEventTypes.
namespace merivane::types::events {
MERIVANE_AREA_EVENTS(BrowserEventTypes, BrowserLoadingEvent,
                     BrowserTitleEvent,
                     OpenTabBrowserEvent,
                     OpenNewTabEvent,
                     ExternalProtocolEvent,
                     DownloadOnlyTabEvent,
                     BrowserFileDialogEvent,
                     CloseTabEvent,
                     ContextCefTabsClosedEvent,
                     ActivateTabEvent,
                     NavStateEvent,
                     AddressChangeEvent,
                     FaviconEvent,
                     PopupHeaderEvent,
                     ErrorLoadingEvent,
                     EndLoadEvent,
                     DownloadStatus,
                     BrowserAudioState,
                     SuspendTabEvent,
                     TabInMemoryEvent,
                     FramePresentedEvent,
                     TextSelectionActionEvent,
                     PasswordAddedEvent,
                     PasswordChangedEvent,
                     PasswordRemovedEvent,
                     PasswordImportConflictsEvent,
                     PasswordImportCompleteEvent,
                     ExtensionInstalledEvent,
                     ExtensionUninstalledEvent,
                     ExtensionEnabledEvent,
                     ExtensionDisabledEvent,
                     ExtensionLoadErrorEvent,
                     ExtensionPopupClosedEvent,
                     ExtensionActionUpdatedEvent,
                     NativeAppStateChangedEvent,
                     NativeWindowAddedEvent,
                     NativeWindowUpdatedEvent,
                     NativeWindowRemovedEvent,
                     NativeOperationFailedEvent);
} // namespace merivane::types::events
