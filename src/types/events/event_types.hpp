#pragma once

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

MERIVANE_EVENT(AudioEvent, JsonResult<AudioState>);
MERIVANE_EVENT_TO(SearchProgressEvent, "files", SearchEventData);
MERIVANE_EVENT(ExternalProtocolEvent, std::string);

struct BrowserFileDialogData {
    std::string tab_id;
    bool open = false;
};
MERIVANE_EVENT(BrowserFileDialogEvent, BrowserFileDialogData);
MERIVANE_EVENT(FoldWindowEvent, EmptyRecord);
MERIVANE_EVENT(UnfoldWindowEvent, EmptyRecord);

struct MainWindowFullscreenChangedData {
    bool fullscreen = false;
};
MERIVANE_EVENT(MainWindowFullscreenChangedEvent, MainWindowFullscreenChangedData);
MERIVANE_EVENT(AuthSessionChangedEvent, AuthSession);

struct CanvasAppUsageStatsInvalidatedData {
    std::string context_id;
};
MERIVANE_EVENT_TO(CanvasAppUsageStatsInvalidatedEvent, "main", CanvasAppUsageStatsInvalidatedData);
MERIVANE_EVENT(NotificationsInvalidatedEvent, NoValue);
MERIVANE_EVENT_TO(PasswordAddedEvent, "passwords", PasswordEntryData);
MERIVANE_EVENT_TO(PasswordChangedEvent, "passwords", PasswordEntryData);
MERIVANE_EVENT_TO(PasswordRemovedEvent, "passwords", PasswordEntryData);
MERIVANE_EVENT_TO(PasswordImportConflictsEvent, "passwords", std::vector<PasswordEntryData>);
MERIVANE_EVENT_TO(PasswordImportCompleteEvent, "passwords", EventPasswordImportComplete);
MERIVANE_EVENT(AppExitConfirmRequested, NoValue);
MERIVANE_EVENT(ExtensionLoadErrorEvent, JsonResult<ExtensionLoadFailure>);
MERIVANE_EVENT(AgentOperationRequestEvent, AgentBridgeRequest);

struct AgentOperationTimeoutData {
    std::string request_id;
};
MERIVANE_EVENT(AgentOperationTimeoutEvent, AgentOperationTimeoutData);
MERIVANE_EVENT(BatteryChangeEvent, JsonResult<EnergySource>);
MERIVANE_EVENT(CanvasPendingCutChangedEvent, CanvasPendingCutChangedData);
MERIVANE_EVENT(LangChangeEvent, JsonResult<KeyboardLayout>);
MERIVANE_EVENT(NetworkChangeEvent, JsonResult<Network>);
MERIVANE_EVENT(BrowserLoadingEvent, JsonResult<EventBrowserLoadingData>);
MERIVANE_EVENT(BrowserTitleEvent, JsonResult<EventBrowserTitleData>);
MERIVANE_EVENT(OpenTabBrowserEvent, JsonResult<EventOpenTabBrowserData>);
MERIVANE_EVENT(OpenNewTabEvent, JsonResult<EventOpenNewTabData>);
MERIVANE_EVENT(DownloadOnlyTabEvent, JsonResult<EventDownloadOnlyTabData>);
MERIVANE_EVENT(CloseTabEvent, JsonResult<EventCloseTabData>);
MERIVANE_EVENT(ContextCefTabsClosedEvent, JsonResult<EventContextCefTabsClosedData>);
MERIVANE_EVENT(ActivateTabEvent, JsonResult<EventActivateTabData>);
MERIVANE_EVENT(NavStateEvent, JsonResult<EventNavStateData>);
MERIVANE_EVENT(AddressChangeEvent, JsonResult<EventAddressChangeData>);
MERIVANE_EVENT(FaviconEvent, JsonResult<EventFaviconData>);
MERIVANE_EVENT(PopupHeaderEvent, JsonResult<EventPopupHeaderData>);
MERIVANE_EVENT(ErrorLoadingEvent, JsonResult<EventErrorLoadingData>);
MERIVANE_EVENT(EndLoadEvent, JsonResult<EventEndLoadData>);
MERIVANE_EVENT(ScreenshotEvent, ScreenshotEventData);
MERIVANE_EVENT(DownloadStatus, JsonResult<EventDownloadStatus>);
MERIVANE_EVENT(BrowserAudioState, JsonResult<EventBrowserAudioState>);
MERIVANE_EVENT_IN(DiskChangeEvent, "types::disk", JsonResult<DiskList>);
MERIVANE_EVENT(SuspendTabEvent, JsonResult<EventSuspendTabData>);
MERIVANE_EVENT(TabInMemoryEvent, JsonResult<EventTabInMemoryData>);
MERIVANE_EVENT(FramePresentedEvent, JsonResult<EventFramePresentedData>);
MERIVANE_EVENT_TO(TextSelectionActionEvent, "main", EventTextSelectionActionData);
MERIVANE_EVENT(NotificationPublishedEvent, NotificationPublishedData);
MERIVANE_EVENT(NotificationRemovedEvent, std::vector<NotificationId>);
MERIVANE_EVENT_TO(NotificationActivatedEvent, "main", NotificationRoute);
MERIVANE_EVENT(AuthLoginFlowEvent, AuthLoginFlowData);
MERIVANE_EVENT(DbPoolChangesEvent, DbPoolChangesPayload);
MERIVANE_EVENT(DbPoolSnapshotEvent, DbPoolSnapshotPayload);
MERIVANE_EVENT(DbProjectionInvalidatedEvent, DbProjectionInvalidatedPayload);
MERIVANE_EVENT(NotificationUpdatedEvent, NotificationEnvelope);
MERIVANE_EVENT(TimeZoneChangeEvent, TimeZoneChangePayload);
MERIVANE_EVENT(AppExitPrepareRequested, AppExitPrepareRequestedData);
MERIVANE_EVENT(ExtensionInstalledEvent, JsonResult<EventExtensionInstalledData>);
MERIVANE_EVENT(ExtensionUninstalledEvent, JsonResult<EventExtensionUninstalledData>);
MERIVANE_EVENT(ExtensionEnabledEvent, JsonResult<EventExtensionEnabledData>);
MERIVANE_EVENT(ExtensionDisabledEvent, JsonResult<EventExtensionDisabledData>);
MERIVANE_EVENT(ExtensionPopupClosedEvent, JsonResult<EventExtensionPopupClosedData>);
MERIVANE_EVENT(ExtensionActionUpdatedEvent, JsonResult<EventExtensionActionUpdatedData>);
MERIVANE_EVENT(GlobalShortcutTriggeredEvent, GlobalShortcutTriggeredData);
MERIVANE_EVENT(AgentToolProgressEvent, AgentToolProgressData);
MERIVANE_EVENT(NativeAppStateChangedEvent, NativeAppStateChanged);
MERIVANE_EVENT(NativeWindowAddedEvent, NativeAppWindowEventData);
MERIVANE_EVENT(NativeWindowUpdatedEvent, NativeAppWindowEventData);
MERIVANE_EVENT(NativeWindowRemovedEvent, NativeAppWindowEventData);
MERIVANE_EVENT(NativeOperationFailedEvent, NativeOperationFailed);
MERIVANE_EVENT(WindowActivityChangedEvent, WindowActivityData);

// Every event type, in registration order: commands::event_list(), and through it the bindings and
// the registry's names, derive from this list.
using AllEventTypes = std::tuple<
    AudioEvent,
    BatteryChangeEvent,
    CanvasPendingCutChangedEvent,
    LangChangeEvent,
    NetworkChangeEvent,
    SearchProgressEvent,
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
    FoldWindowEvent,
    UnfoldWindowEvent,
    MainWindowFullscreenChangedEvent,
    DiskChangeEvent,
    SuspendTabEvent,
    TabInMemoryEvent,
    FramePresentedEvent,
    TextSelectionActionEvent,
    NotificationPublishedEvent,
    NotificationRemovedEvent,
    NotificationActivatedEvent,
    AuthLoginFlowEvent,
    AuthSessionChangedEvent,
    CanvasAppUsageStatsInvalidatedEvent,
    DbPoolChangesEvent,
    DbPoolSnapshotEvent,
    DbProjectionInvalidatedEvent,
    NotificationUpdatedEvent,
    NotificationsInvalidatedEvent,
    TimeZoneChangeEvent,
    PasswordAddedEvent,
    PasswordChangedEvent,
    PasswordRemovedEvent,
    PasswordImportConflictsEvent,
    PasswordImportCompleteEvent,
    AppExitPrepareRequested,
    AppExitConfirmRequested,
    ExtensionInstalledEvent,
    ExtensionUninstalledEvent,
    ExtensionEnabledEvent,
    ExtensionDisabledEvent,
    ExtensionLoadErrorEvent,
    ExtensionPopupClosedEvent,
    ExtensionActionUpdatedEvent,
    GlobalShortcutTriggeredEvent,
    AgentOperationRequestEvent,
    AgentOperationTimeoutEvent,
    AgentToolProgressEvent,
    NativeAppStateChangedEvent,
    NativeWindowAddedEvent,
    NativeWindowUpdatedEvent,
    NativeWindowRemovedEvent,
    NativeOperationFailedEvent,
    WindowActivityChangedEvent>;


} // namespace merivane::types::events

namespace merivane::wire {

// The result payloads of the events above, instantiated once in event_types.cpp.
#define MERIVANE_EVENT_RESULT_PAYLOADS(X) \
    X(types::AudioState) \
    X(types::ExtensionLoadFailure) \
    X(types::events::EnergySource) \
    X(types::events::KeyboardLayout) \
    X(types::events::Network) \
    X(types::events::EventBrowserLoadingData) \
    X(types::events::EventBrowserTitleData) \
    X(types::events::EventOpenTabBrowserData) \
    X(types::events::EventOpenNewTabData) \
    X(types::events::EventTabIdData) \
    X(types::events::EventContextCefTabsClosedData) \
    X(types::events::EventNavStateData) \
    X(types::events::EventAddressChangeData) \
    X(types::events::EventFaviconData) \
    X(types::events::EventPopupHeaderData) \
    X(types::events::EventErrorLoadingData) \
    X(types::events::EventEndLoadData) \
    X(types::events::EventDownloadStatus) \
    X(types::events::EventBrowserAudioState) \
    X(types::events::DiskList) \
    X(types::events::EventExtensionInstalledData) \
    X(types::events::EventExtensionData) \
    X(types::events::EventExtensionTabData)

#define MERIVANE_EVENT_RESULT_EXTERN(T) extern template struct Codec<types::JsonResult<T>>;
MERIVANE_EVENT_RESULT_PAYLOADS(MERIVANE_EVENT_RESULT_EXTERN)
#undef MERIVANE_EVENT_RESULT_EXTERN

MERIVANE_DESCRIBE_AS(types::events::BrowserFileDialogData, "BrowserFileDialogEvent") {
    static constexpr std::string_view module = "types::events::event_types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("tab_id", &T::tab_id), required("open", &T::open));
};

MERIVANE_DESCRIBE_AS(types::events::MainWindowFullscreenChangedData, "MainWindowFullscreenChangedEvent") {
    static constexpr std::string_view module = "types::events::event_types";
    static constexpr auto fields = wire::fields(required("fullscreen", &T::fullscreen));
};

MERIVANE_DESCRIBE_AS(types::events::CanvasAppUsageStatsInvalidatedData, "CanvasAppUsageStatsInvalidatedEvent") {
    static constexpr std::string_view module = "types::events::event_types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("context_id", &T::context_id));
};

MERIVANE_DESCRIBE_AS(types::events::AgentOperationTimeoutData, "AgentOperationTimeoutEvent") {
    static constexpr std::string_view module = "types::events::event_types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("request_id", &T::request_id));
};

} // namespace merivane::wire
