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

// The frontend event types. Each lists its name once; `AllEventTypes` holds them in registration order.
namespace merivane::types::events {

#define MERIVANE_EVENT_NAMES(kebab, type)                        \
    static constexpr std::string_view event_name = kebab;        \
    static constexpr std::string_view type_name = type

struct AudioEvent {
    MERIVANE_EVENT_NAMES("audio-event", "AudioEvent");
    JsonResult<AudioState> payload;
};

struct SearchProgressEvent {
    MERIVANE_EVENT_NAMES("search-progress-event", "SearchProgressEvent");
    static constexpr std::string_view target = "files";
    SearchEventData payload;
};

struct ExternalProtocolEvent {
    MERIVANE_EVENT_NAMES("external-protocol-event", "ExternalProtocolEvent");
    std::string payload;
};

struct BrowserFileDialogData {
    std::string tab_id;
    bool open = false;
};
struct BrowserFileDialogEvent {
    MERIVANE_EVENT_NAMES("browser-file-dialog-event", "BrowserFileDialogEvent");
    BrowserFileDialogData payload;
};

struct FoldWindowEvent {
    MERIVANE_EVENT_NAMES("fold-window-event", "FoldWindowEvent");
    static constexpr bool empty_record = true;
};

struct UnfoldWindowEvent {
    MERIVANE_EVENT_NAMES("unfold-window-event", "UnfoldWindowEvent");
    static constexpr bool empty_record = true;
};

struct MainWindowFullscreenChangedData {
    bool fullscreen = false;
};
struct MainWindowFullscreenChangedEvent {
    MERIVANE_EVENT_NAMES("main-window-fullscreen-changed-event", "MainWindowFullscreenChangedEvent");
    MainWindowFullscreenChangedData payload;
};

struct AuthSessionChangedEvent {
    MERIVANE_EVENT_NAMES("auth-session-changed-event", "AuthSessionChangedEvent");
    AuthSession payload;
};

struct CanvasAppUsageStatsInvalidatedData {
    std::string context_id;
};
struct CanvasAppUsageStatsInvalidatedEvent {
    MERIVANE_EVENT_NAMES("canvas-app-usage-stats-invalidated-event", "CanvasAppUsageStatsInvalidatedEvent");
    static constexpr std::string_view target = "main";
    CanvasAppUsageStatsInvalidatedData payload;
};

struct NotificationsInvalidatedEvent {
    MERIVANE_EVENT_NAMES("notifications-invalidated-event", "NotificationsInvalidatedEvent");
    static constexpr bool no_value = true;
};

struct PasswordAddedEvent {
    MERIVANE_EVENT_NAMES("password-added-event", "PasswordAddedEvent");
    static constexpr std::string_view target = "passwords";
    PasswordEntryData payload;
};

struct PasswordChangedEvent {
    MERIVANE_EVENT_NAMES("password-changed-event", "PasswordChangedEvent");
    static constexpr std::string_view target = "passwords";
    PasswordEntryData payload;
};

struct PasswordRemovedEvent {
    MERIVANE_EVENT_NAMES("password-removed-event", "PasswordRemovedEvent");
    static constexpr std::string_view target = "passwords";
    PasswordEntryData payload;
};

struct PasswordImportConflictsEvent {
    MERIVANE_EVENT_NAMES("password-import-conflicts-event", "PasswordImportConflictsEvent");
    static constexpr std::string_view target = "passwords";
    std::vector<PasswordEntryData> payload;
};

struct PasswordImportCompleteEvent {
    MERIVANE_EVENT_NAMES("password-import-complete-event", "PasswordImportCompleteEvent");
    static constexpr std::string_view target = "passwords";
    EventPasswordImportComplete payload;
};

struct AppExitConfirmRequested {
    MERIVANE_EVENT_NAMES("app-exit-confirm-requested", "AppExitConfirmRequested");
    static constexpr bool no_value = true;
};

struct ExtensionLoadErrorEvent {
    MERIVANE_EVENT_NAMES("extension-load-error-event", "ExtensionLoadErrorEvent");
    JsonResult<ExtensionLoadFailure> payload;
};

struct AgentOperationRequestEvent {
    MERIVANE_EVENT_NAMES("agent-operation-request-event", "AgentOperationRequestEvent");
    AgentBridgeRequest payload;
};

struct AgentOperationTimeoutData {
    std::string request_id;
};
struct AgentOperationTimeoutEvent {
    MERIVANE_EVENT_NAMES("agent-operation-timeout-event", "AgentOperationTimeoutEvent");
    AgentOperationTimeoutData payload;
};

struct BatteryChangeEvent {
    MERIVANE_EVENT_NAMES("battery-change-event", "BatteryChangeEvent");
    JsonResult<EnergySource> payload;
};

struct CanvasPendingCutChangedEvent {
    MERIVANE_EVENT_NAMES("canvas-pending-cut-changed-event", "CanvasPendingCutChangedEvent");
    CanvasPendingCutChangedData payload;
};

struct LangChangeEvent {
    MERIVANE_EVENT_NAMES("lang-change-event", "LangChangeEvent");
    JsonResult<KeyboardLayout> payload;
};

struct NetworkChangeEvent {
    MERIVANE_EVENT_NAMES("network-change-event", "NetworkChangeEvent");
    JsonResult<Network> payload;
};

struct BrowserLoadingEvent {
    MERIVANE_EVENT_NAMES("browser-loading-event", "BrowserLoadingEvent");
    JsonResult<EventBrowserLoadingData> payload;
};

struct BrowserTitleEvent {
    MERIVANE_EVENT_NAMES("browser-title-event", "BrowserTitleEvent");
    JsonResult<EventBrowserTitleData> payload;
};

struct OpenTabBrowserEvent {
    MERIVANE_EVENT_NAMES("open-tab-browser-event", "OpenTabBrowserEvent");
    JsonResult<EventOpenTabBrowserData> payload;
};

struct OpenNewTabEvent {
    MERIVANE_EVENT_NAMES("open-new-tab-event", "OpenNewTabEvent");
    JsonResult<EventOpenNewTabData> payload;
};

struct DownloadOnlyTabEvent {
    MERIVANE_EVENT_NAMES("download-only-tab-event", "DownloadOnlyTabEvent");
    JsonResult<EventDownloadOnlyTabData> payload;
};

struct CloseTabEvent {
    MERIVANE_EVENT_NAMES("close-tab-event", "CloseTabEvent");
    JsonResult<EventCloseTabData> payload;
};

struct ContextCefTabsClosedEvent {
    MERIVANE_EVENT_NAMES("context-cef-tabs-closed-event", "ContextCefTabsClosedEvent");
    JsonResult<EventContextCefTabsClosedData> payload;
};

struct ActivateTabEvent {
    MERIVANE_EVENT_NAMES("activate-tab-event", "ActivateTabEvent");
    JsonResult<EventActivateTabData> payload;
};

struct NavStateEvent {
    MERIVANE_EVENT_NAMES("nav-state-event", "NavStateEvent");
    JsonResult<EventNavStateData> payload;
};

struct AddressChangeEvent {
    MERIVANE_EVENT_NAMES("address-change-event", "AddressChangeEvent");
    JsonResult<EventAddressChangeData> payload;
};

struct FaviconEvent {
    MERIVANE_EVENT_NAMES("favicon-event", "FaviconEvent");
    JsonResult<EventFaviconData> payload;
};

struct PopupHeaderEvent {
    MERIVANE_EVENT_NAMES("popup-header-event", "PopupHeaderEvent");
    JsonResult<EventPopupHeaderData> payload;
};

struct ErrorLoadingEvent {
    MERIVANE_EVENT_NAMES("error-loading-event", "ErrorLoadingEvent");
    JsonResult<EventErrorLoadingData> payload;
};

struct EndLoadEvent {
    MERIVANE_EVENT_NAMES("end-load-event", "EndLoadEvent");
    JsonResult<EventEndLoadData> payload;
};

struct ScreenshotEvent {
    MERIVANE_EVENT_NAMES("screenshot-event", "ScreenshotEvent");
    ScreenshotEventData payload;
};

struct DownloadStatus {
    MERIVANE_EVENT_NAMES("download-status", "DownloadStatus");
    JsonResult<EventDownloadStatus> payload;
};

struct BrowserAudioState {
    MERIVANE_EVENT_NAMES("browser-audio-state", "BrowserAudioState");
    JsonResult<EventBrowserAudioState> payload;
};

struct DiskChangeEvent {
    MERIVANE_EVENT_NAMES("disk-change-event", "DiskChangeEvent");
    JsonResult<DiskList> payload;
};

struct SuspendTabEvent {
    MERIVANE_EVENT_NAMES("suspend-tab-event", "SuspendTabEvent");
    JsonResult<EventSuspendTabData> payload;
};

struct TabInMemoryEvent {
    MERIVANE_EVENT_NAMES("tab-in-memory-event", "TabInMemoryEvent");
    JsonResult<EventTabInMemoryData> payload;
};

struct FramePresentedEvent {
    MERIVANE_EVENT_NAMES("frame-presented-event", "FramePresentedEvent");
    JsonResult<EventFramePresentedData> payload;
};

struct TextSelectionActionEvent {
    MERIVANE_EVENT_NAMES("text-selection-action-event", "TextSelectionActionEvent");
    static constexpr std::string_view target = "main";
    EventTextSelectionActionData payload;
};

struct NotificationPublishedEvent {
    MERIVANE_EVENT_NAMES("notification-published-event", "NotificationPublishedEvent");
    NotificationPublishedData payload;
};

struct NotificationRemovedEvent {
    MERIVANE_EVENT_NAMES("notification-removed-event", "NotificationRemovedEvent");
    std::vector<NotificationId> payload;
};

struct NotificationActivatedEvent {
    MERIVANE_EVENT_NAMES("notification-activated-event", "NotificationActivatedEvent");
    static constexpr std::string_view target = "main";
    NotificationRoute payload;
};

struct AuthLoginFlowEvent {
    MERIVANE_EVENT_NAMES("auth-login-flow-event", "AuthLoginFlowEvent");
    AuthLoginFlowData payload;
};

struct DbPoolChangesEvent {
    MERIVANE_EVENT_NAMES("db-pool-changes-event", "DbPoolChangesEvent");
    DbPoolChangesPayload payload;
};

struct DbPoolSnapshotEvent {
    MERIVANE_EVENT_NAMES("db-pool-snapshot-event", "DbPoolSnapshotEvent");
    DbPoolSnapshotPayload payload;
};

struct DbProjectionInvalidatedEvent {
    MERIVANE_EVENT_NAMES("db-projection-invalidated-event", "DbProjectionInvalidatedEvent");
    DbProjectionInvalidatedPayload payload;
};

struct NotificationUpdatedEvent {
    MERIVANE_EVENT_NAMES("notification-updated-event", "NotificationUpdatedEvent");
    NotificationEnvelope payload;
};

struct TimeZoneChangeEvent {
    MERIVANE_EVENT_NAMES("time-zone-change-event", "TimeZoneChangeEvent");
    TimeZoneChangePayload payload;
};

struct AppExitPrepareRequested {
    MERIVANE_EVENT_NAMES("app-exit-prepare-requested", "AppExitPrepareRequested");
    AppExitPrepareRequestedData payload;
};

struct ExtensionInstalledEvent {
    MERIVANE_EVENT_NAMES("extension-installed-event", "ExtensionInstalledEvent");
    JsonResult<EventExtensionInstalledData> payload;
};

struct ExtensionUninstalledEvent {
    MERIVANE_EVENT_NAMES("extension-uninstalled-event", "ExtensionUninstalledEvent");
    JsonResult<EventExtensionUninstalledData> payload;
};

struct ExtensionEnabledEvent {
    MERIVANE_EVENT_NAMES("extension-enabled-event", "ExtensionEnabledEvent");
    JsonResult<EventExtensionEnabledData> payload;
};

struct ExtensionDisabledEvent {
    MERIVANE_EVENT_NAMES("extension-disabled-event", "ExtensionDisabledEvent");
    JsonResult<EventExtensionDisabledData> payload;
};

struct ExtensionPopupClosedEvent {
    MERIVANE_EVENT_NAMES("extension-popup-closed-event", "ExtensionPopupClosedEvent");
    JsonResult<EventExtensionPopupClosedData> payload;
};

struct ExtensionActionUpdatedEvent {
    MERIVANE_EVENT_NAMES("extension-action-updated-event", "ExtensionActionUpdatedEvent");
    JsonResult<EventExtensionActionUpdatedData> payload;
};

struct GlobalShortcutTriggeredEvent {
    MERIVANE_EVENT_NAMES("global-shortcut-triggered-event", "GlobalShortcutTriggeredEvent");
    GlobalShortcutTriggeredData payload;
};

struct AgentToolProgressEvent {
    MERIVANE_EVENT_NAMES("agent-tool-progress-event", "AgentToolProgressEvent");
    AgentToolProgressData payload;
};

struct NativeAppStateChangedEvent {
    MERIVANE_EVENT_NAMES("native-app-state-changed-event", "NativeAppStateChangedEvent");
    NativeAppStateChanged payload;
};

struct NativeWindowAddedEvent {
    MERIVANE_EVENT_NAMES("native-window-added-event", "NativeWindowAddedEvent");
    NativeAppWindowEventData payload;
};

struct NativeWindowUpdatedEvent {
    MERIVANE_EVENT_NAMES("native-window-updated-event", "NativeWindowUpdatedEvent");
    NativeAppWindowEventData payload;
};

struct NativeWindowRemovedEvent {
    MERIVANE_EVENT_NAMES("native-window-removed-event", "NativeWindowRemovedEvent");
    NativeAppWindowEventData payload;
};

struct NativeOperationFailedEvent {
    MERIVANE_EVENT_NAMES("native-operation-failed-event", "NativeOperationFailedEvent");
    NativeOperationFailed payload;
};

struct WindowActivityChangedEvent {
    MERIVANE_EVENT_NAMES("window-activity-changed-event", "WindowActivityChangedEvent");
    WindowActivityData payload;
};

#undef MERIVANE_EVENT_NAMES

// Every event type, in registration order.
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

template <>
struct Describe<types::events::BrowserFileDialogData> {
    using T = types::events::BrowserFileDialogData;
    static constexpr std::string_view name = "BrowserFileDialogEvent";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{required("tab_id", &T::tab_id), required("open", &T::open)};
};

template <>
struct Describe<types::events::MainWindowFullscreenChangedData> {
    using T = types::events::MainWindowFullscreenChangedData;
    static constexpr std::string_view name = "MainWindowFullscreenChangedEvent";
    static constexpr auto fields = std::tuple{required("fullscreen", &T::fullscreen)};
};

template <>
struct Describe<types::events::CanvasAppUsageStatsInvalidatedData> {
    using T = types::events::CanvasAppUsageStatsInvalidatedData;
    static constexpr std::string_view name = "CanvasAppUsageStatsInvalidatedEvent";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{required("context_id", &T::context_id)};
};

template <>
struct Describe<types::events::AgentOperationTimeoutData> {
    using T = types::events::AgentOperationTimeoutData;
    static constexpr std::string_view name = "AgentOperationTimeoutEvent";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{required("request_id", &T::request_id)};
};

} // namespace merivane::wire
