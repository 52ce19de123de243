#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "support/json/wire.hpp"
#include "types/agent_records.hpp"
#include "types/auth_records.hpp"
#include "types/browser_records.hpp"
#include "types/events/event.hpp"
#include "types/events/event_payloads.hpp"
#include "types/json_result.hpp"
#include "types/system_records.hpp"

// The frontend event types, each declared once with its payload (and the label of the windows it
// goes to, where it has one); `AllEventTypes` holds them in registration order.
namespace merivane::types::events {

MERIVANE_EVENT_IN(AudioEvent, "types::audio", JsonResult<AudioState>);
MERIVANE_EVENT_IN_TO(SearchProgressEvent, "types::search", "files", SearchEventData);
MERIVANE_EVENT_IN(ExternalProtocolEvent, "plugins::browser::events", std::string);

struct BrowserFileDialogData {
    std::string tab_id;
    bool open = false;
};
MERIVANE_EVENT(BrowserFileDialogEvent, BrowserFileDialogData);
MERIVANE_EVENT_HEAD(FoldWindowEvent, EmptyRecord)
    static constexpr std::string_view module = "types::unfolding_window";
    static constexpr std::string_view doc =
        " Эмитится, когда главное окно фактически свёрнуто — и по кастомной fold-команде, и по\n"
        " нативному minimize (жёлтая кнопка/⌘M на macOS, native minimize на Windows). Даёт JS единый\n"
        " сигнал о том, что attached-окна (в т.ч. Toasts) сейчас нативно скрыты, вне зависимости от\n"
        " того, что думает WindowKit-side visibility bookkeeping.";
};
MERIVANE_EVENT_IN(UnfoldWindowEvent, "types::unfolding_window", EmptyRecord);

struct MainWindowFullscreenChangedData {
    bool fullscreen = false;
};
MERIVANE_EVENT(MainWindowFullscreenChangedEvent, MainWindowFullscreenChangedData);
MERIVANE_EVENT_IN(AuthSessionChangedEvent, "plugins::auth::types", AuthSession);

struct CanvasAppUsageStatsInvalidatedData {
    std::string context_id;
};
MERIVANE_EVENT_TO(CanvasAppUsageStatsInvalidatedEvent, "main", CanvasAppUsageStatsInvalidatedData);
MERIVANE_EVENT_IN(NotificationsInvalidatedEvent, "plugins::notifications::events", NoValue);
MERIVANE_EVENT_IN_TO(PasswordAddedEvent, "plugins::browser::events", "passwords", PasswordEntryData);
MERIVANE_EVENT_IN_TO(PasswordChangedEvent, "plugins::browser::events", "passwords", PasswordEntryData);
MERIVANE_EVENT_IN_TO(PasswordRemovedEvent, "plugins::browser::events", "passwords", PasswordEntryData);
MERIVANE_EVENT_IN_TO(PasswordImportConflictsEvent, "plugins::browser::events", "passwords", std::vector<PasswordEntryData>);
MERIVANE_EVENT_IN_TO(PasswordImportCompleteEvent, "plugins::browser::events", "passwords", EventPasswordImportComplete);
MERIVANE_EVENT_IN(AppExitConfirmRequested, "app_exit::events", NoValue);
MERIVANE_EVENT_IN(ExtensionLoadErrorEvent, "plugins::browser::extensions::events", JsonResult<ExtensionLoadFailure>);
MERIVANE_EVENT_HEAD(AgentOperationRequestEvent, AgentBridgeRequest)
    static constexpr std::string_view module = "plugins::agent::bridge::types";
    static constexpr std::string_view doc =
        " Бэкенд просит фронтенд показать запрос на подтверждение файловой операции\n"
        " или выбор чата Telegram.\n"
        " Событие типизировано через каталог типов, а не эмитится вручную по строке имени:\n"
        " фронтенд берёт и имя события, и форму его payload из сгенерированных биндингов.";
};

struct AgentOperationTimeoutData {
    std::string request_id;
};
MERIVANE_EVENT(AgentOperationTimeoutEvent, AgentOperationTimeoutData);
MERIVANE_EVENT_IN(BatteryChangeEvent, "types::energy_source", JsonResult<EnergySource>);
MERIVANE_EVENT(CanvasPendingCutChangedEvent, CanvasPendingCutChangedData);
MERIVANE_EVENT_IN(LangChangeEvent, "types::keyboard_layout", JsonResult<KeyboardLayout>);
MERIVANE_EVENT_IN(NetworkChangeEvent, "types::network", JsonResult<Network>);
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
MERIVANE_EVENT(ScreenshotEvent, ScreenshotEventData);
MERIVANE_EVENT_IN(DownloadStatus, "plugins::browser::events", JsonResult<EventDownloadStatus>);
MERIVANE_EVENT_IN(BrowserAudioState, "plugins::browser::events", JsonResult<EventBrowserAudioState>);
MERIVANE_EVENT_IN(DiskChangeEvent, "types::disk", JsonResult<DiskList>);
MERIVANE_EVENT_IN(SuspendTabEvent, "plugins::browser::events", JsonResult<EventSuspendTabData>);
MERIVANE_EVENT_IN(TabInMemoryEvent, "plugins::browser::events", JsonResult<EventTabInMemoryData>);
MERIVANE_EVENT_HEAD(FramePresentedEvent, JsonResult<EventFramePresentedData>)
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr std::string_view doc = " Вкладка показала первый кадр после показа окна — её снова можно снимать.";
};
MERIVANE_EVENT_IN_TO(TextSelectionActionEvent, "plugins::browser::events", "main", EventTextSelectionActionData);
MERIVANE_EVENT(NotificationPublishedEvent, NotificationPublishedData);
MERIVANE_EVENT_IN(NotificationRemovedEvent, "plugins::notifications::events", std::vector<NotificationId>);
MERIVANE_EVENT_IN_TO(NotificationActivatedEvent, "plugins::notifications::events", "main", NotificationRoute);
MERIVANE_EVENT(AuthLoginFlowEvent, AuthLoginFlowData);
MERIVANE_EVENT_IN(DbPoolChangesEvent, "plugins::db::types", DbPoolChangesPayload);
MERIVANE_EVENT_IN(DbPoolSnapshotEvent, "plugins::db::types", DbPoolSnapshotPayload);
MERIVANE_EVENT_IN(DbProjectionInvalidatedEvent, "plugins::db::types", DbProjectionInvalidatedPayload);
MERIVANE_EVENT_IN(NotificationUpdatedEvent, "plugins::notifications::events", NotificationEnvelope);
MERIVANE_EVENT_IN(TimeZoneChangeEvent, "types::time_zone", TimeZoneChangePayload);
MERIVANE_EVENT_IN(AppExitPrepareRequested, "app_exit::events", AppExitPrepareRequestedData);
MERIVANE_EVENT_IN(ExtensionInstalledEvent, "plugins::browser::extensions::events", JsonResult<EventExtensionInstalledData>);
MERIVANE_EVENT_IN(ExtensionUninstalledEvent, "plugins::browser::extensions::events", JsonResult<EventExtensionUninstalledData>);
MERIVANE_EVENT_IN(ExtensionEnabledEvent, "plugins::browser::extensions::events", JsonResult<EventExtensionEnabledData>);
MERIVANE_EVENT_IN(ExtensionDisabledEvent, "plugins::browser::extensions::events", JsonResult<EventExtensionDisabledData>);
MERIVANE_EVENT_IN(ExtensionPopupClosedEvent, "plugins::browser::extensions::events", JsonResult<EventExtensionPopupClosedData>);
MERIVANE_EVENT_IN(ExtensionActionUpdatedEvent, "plugins::browser::extensions::events", JsonResult<EventExtensionActionUpdatedData>);
MERIVANE_EVENT(GlobalShortcutTriggeredEvent, GlobalShortcutTriggeredData);
MERIVANE_EVENT(AgentToolProgressEvent, AgentToolProgressData);
MERIVANE_EVENT_IN(NativeAppStateChangedEvent, "plugins::browser::events", NativeAppStateChanged);
MERIVANE_EVENT_IN(NativeWindowAddedEvent, "plugins::browser::events", NativeAppWindowEventData);
MERIVANE_EVENT_IN(NativeWindowUpdatedEvent, "plugins::browser::events", NativeAppWindowEventData);
MERIVANE_EVENT_IN(NativeWindowRemovedEvent, "plugins::browser::events", NativeAppWindowEventData);
MERIVANE_EVENT_IN(NativeOperationFailedEvent, "plugins::browser::events", NativeOperationFailed);
MERIVANE_EVENT_IN(WindowActivityChangedEvent, "plugins::window::activity", WindowActivityData);

// Every event type, in registration order: commands::event_list(), and through it the bindings,
// the type catalogue and the registry's names, derive from this list, and so do the payload
// writers below. Adding an event:
// 1. declare it above with MERIVANE_EVENT (_TO, _IN, _IN_TO); a payload record of its own goes
//    beside it, is described at the end of this file and instantiated in event_types.cpp;
// 2. name it here, at its place in registration order;
// 3. emit it with commands::emit<E>(app, payload) (commands/event_emitter.hpp);
// 4. run scripts/refresh-catalogue, which rewrites the checked-in printed catalogue
//    (tests/integration/golden/type_catalogue.json) to show the change.
using AllEventTypes = std::tuple<
    // system state
    AudioEvent,
    BatteryChangeEvent,
    CanvasPendingCutChangedEvent,
    LangChangeEvent,
    NetworkChangeEvent,
    SearchProgressEvent,
    // browser tabs
    BrowserLoadingEvent,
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
    ScreenshotEvent,
    DownloadStatus,
    BrowserAudioState,
    // main window
    FoldWindowEvent,
    UnfoldWindowEvent,
    MainWindowFullscreenChangedEvent,
    // disks
    DiskChangeEvent,
    // tab memory and frames
    SuspendTabEvent,
    TabInMemoryEvent,
    FramePresentedEvent,
    TextSelectionActionEvent,
    // notifications
    NotificationPublishedEvent,
    NotificationRemovedEvent,
    NotificationActivatedEvent,
    // sign-in
    AuthLoginFlowEvent,
    AuthSessionChangedEvent,
    // database
    CanvasAppUsageStatsInvalidatedEvent,
    DbPoolChangesEvent,
    DbPoolSnapshotEvent,
    DbProjectionInvalidatedEvent,
    // notification updates
    NotificationUpdatedEvent,
    NotificationsInvalidatedEvent,
    // time zone
    TimeZoneChangeEvent,
    // passwords
    PasswordAddedEvent,
    PasswordChangedEvent,
    PasswordRemovedEvent,
    PasswordImportConflictsEvent,
    PasswordImportCompleteEvent,
    // exit
    AppExitPrepareRequested,
    AppExitConfirmRequested,
    // extensions
    ExtensionInstalledEvent,
    ExtensionUninstalledEvent,
    ExtensionEnabledEvent,
    ExtensionDisabledEvent,
    ExtensionLoadErrorEvent,
    ExtensionPopupClosedEvent,
    ExtensionActionUpdatedEvent,
    // shortcuts
    GlobalShortcutTriggeredEvent,
    // agent
    AgentOperationRequestEvent,
    AgentOperationTimeoutEvent,
    AgentToolProgressEvent,
    // native apps
    NativeAppStateChangedEvent,
    NativeWindowAddedEvent,
    NativeWindowUpdatedEvent,
    NativeWindowRemovedEvent,
    NativeOperationFailedEvent,
    // window activity
    WindowActivityChangedEvent>;

// The JSON text of the payload of the event at `index` of AllEventTypes, `payload` pointing to
// that event's Payload. Each event's writer is compiled once, in event_types.cpp, whatever the
// number of files that emit the event. An event left out of the list has no name in the
// registry, and emitting it stops the program.
std::string listed_payload_text(std::size_t index, const void* payload);

template <class E>
    requires(index_in<E, AllEventTypes> < std::tuple_size_v<AllEventTypes>)
struct PayloadText<E> {
    static std::string of(const typename E::Payload& payload) {
        return listed_payload_text(index_in<E, AllEventTypes>, &payload);
    }
};

} // namespace merivane::types::events

namespace merivane::wire {

MERIVANE_DESCRIBE_AS(types::events::BrowserFileDialogData, "BrowserFileDialogEvent") {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("tab_id", &T::tab_id), required("open", &T::open));
};

MERIVANE_DESCRIBE_AS(types::events::MainWindowFullscreenChangedData, "MainWindowFullscreenChangedEvent") {
    static constexpr std::string_view module = "types::window_mode";
    static constexpr std::string_view doc =
        " Эмитится после фактического завершения нативного fullscreen-перехода главного окна.";
    static constexpr auto fields = wire::fields(required("fullscreen", &T::fullscreen));
};

MERIVANE_DESCRIBE_AS(types::events::CanvasAppUsageStatsInvalidatedData, "CanvasAppUsageStatsInvalidatedEvent") {
    static constexpr std::string_view module = "plugins::db::types::canvas_usage";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("context_id", &T::context_id));
};

MERIVANE_DESCRIBE_AS(types::events::AgentOperationTimeoutData, "AgentOperationTimeoutEvent") {
    static constexpr std::string_view module = "plugins::agent::bridge::types";
    static constexpr std::string_view doc =
        " Бэкенд перестал ждать ответ на запрос с данным id (см.\n"
        " `HUMAN_RESPONSE_TIMEOUT` в `bridge/mod`) — очередь на фронтенде должна\n"
        " убрать его сама, иначе он остаётся в списке ожидающих, хотя ответ на него\n"
        " уже никто не примет.";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("request_id", &T::request_id));
};

} // namespace merivane::wire
