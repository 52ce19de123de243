#pragma once

#include <cstddef>
#include <string>
#include <tuple>

#include "types/events/event.hpp"

// The list of the frontend event types; each is declared with its payload in its area's events
// header (types/<area>/<area>_events.hpp), and types/events/event_types.hpp includes them all.
namespace merivane::types::events {

struct AudioEvent;
struct BatteryChangeEvent;
struct CanvasPendingCutChangedEvent;
struct LangChangeEvent;
struct NetworkChangeEvent;
struct SearchProgressEvent;
struct BrowserLoadingEvent;
struct BrowserTitleEvent;
struct OpenTabBrowserEvent;
struct OpenNewTabEvent;
struct ExternalProtocolEvent;
struct DownloadOnlyTabEvent;
struct BrowserFileDialogEvent;
struct CloseTabEvent;
struct ContextCefTabsClosedEvent;
struct ActivateTabEvent;
struct NavStateEvent;
struct AddressChangeEvent;
struct FaviconEvent;
struct PopupHeaderEvent;
struct ErrorLoadingEvent;
struct EndLoadEvent;
struct ScreenshotEvent;
struct DownloadStatus;
struct BrowserAudioState;
struct FoldWindowEvent;
struct UnfoldWindowEvent;
struct MainWindowFullscreenChangedEvent;
struct DiskChangeEvent;
struct SuspendTabEvent;
struct TabInMemoryEvent;
struct FramePresentedEvent;
struct TextSelectionActionEvent;
struct NotificationPublishedEvent;
struct NotificationRemovedEvent;
struct NotificationActivatedEvent;
struct AuthLoginFlowEvent;
struct AuthSessionChangedEvent;
struct CanvasAppUsageStatsInvalidatedEvent;
struct DbPoolChangesEvent;
struct DbPoolSnapshotEvent;
struct DbProjectionInvalidatedEvent;
struct NotificationUpdatedEvent;
struct NotificationsInvalidatedEvent;
struct TimeZoneChangeEvent;
struct PasswordAddedEvent;
struct PasswordChangedEvent;
struct PasswordRemovedEvent;
struct PasswordImportConflictsEvent;
struct PasswordImportCompleteEvent;
struct AppExitPrepareRequested;
struct AppExitConfirmRequested;
struct ExtensionInstalledEvent;
struct ExtensionUninstalledEvent;
struct ExtensionEnabledEvent;
struct ExtensionDisabledEvent;
struct ExtensionLoadErrorEvent;
struct ExtensionPopupClosedEvent;
struct ExtensionActionUpdatedEvent;
struct GlobalShortcutTriggeredEvent;
struct AgentOperationRequestEvent;
struct AgentOperationTimeoutEvent;
struct AgentToolProgressEvent;
struct NativeAppStateChangedEvent;
struct NativeWindowAddedEvent;
struct NativeWindowUpdatedEvent;
struct NativeWindowRemovedEvent;
struct NativeOperationFailedEvent;
struct WindowActivityChangedEvent;

// Every event type, in registration order: commands::event_list(), and through it the bindings,
// the type catalogue and the registry's names, derive from this list, and so do the payload
// writers below. Adding an event:
// 1. declare it in its area's events header (types/<area>/<area>_events.hpp) with MERIVANE_EVENT
//    (_TO, _IN, _IN_TO); a payload record of its own goes beside it, is described there and
//    instantiated in the area's codecs file;
// 2. declare it above the list, and name it in the list at its place in registration order;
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
