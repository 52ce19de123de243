#pragma once

#include <tuple>
#include <type_traits>
#include <utility>

#include "types/agent/agent_events.hpp"
#include "types/app_exit/app_exit_events.hpp"
#include "types/auth/auth_events.hpp"
#include "types/browser/browser_events.hpp"
#include "types/canvas_clipboard/canvas_clipboard_events.hpp"
#include "types/db/db_events.hpp"
#include "types/events/event.hpp"
#include "types/facilities/facilities_events.hpp"
#include "types/files/files_events.hpp"
#include "types/notifications/notifications_events.hpp"
#include "types/window/window_events.hpp"

// Every frontend event type, from the areas' lists (each ends its area's events header; see
// "Adding an event" in types/events/event.hpp). Emitters do not need this header: it is for the
// event list, the catalogue and the bindings.
namespace merivane::types::events {

namespace detail {

template <class... Lists>
struct ConcatEvents {
    using type = std::tuple<>;
};
template <class... Es>
struct ConcatEvents<std::tuple<Es...>> {
    using type = std::tuple<Es...>;
};
template <class... As, class... Bs, class... Rest>
struct ConcatEvents<std::tuple<As...>, std::tuple<Bs...>, Rest...> : ConcatEvents<std::tuple<As..., Bs...>, Rest...> {};

// The events of `All` not in `Settled`, in their order in `All`.
template <class Settled, class All>
struct Unsettled;
template <class Settled, class... Es>
struct Unsettled<Settled, std::tuple<Es...>> {
    using type = decltype(std::tuple_cat(
        std::declval<std::conditional_t<ListedIn<Es, Settled>, std::tuple<>, std::tuple<Es>>>()...));
};

template <class E, class... Es>
inline constexpr int times_in = (0 + ... + int(std::is_same_v<E, Es>));
template <class... Es>
constexpr bool each_once(std::tuple<Es...>*) {
    return ((times_in<Es, Es...> == 1) && ...);
}

} // namespace detail

// The events the program had when their order began to come from the lists, in the place the
// bindings and the printed catalogue give them (that order is the catalogue's, across areas).
// Nothing is added here: a new event takes its place from its area's list.
using SettledEventOrder = std::tuple<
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

// Every event type of the areas' lists, in registration order: the settled events first, in their
// order, then every other one by its area's line here and its place in that area's list. So an
// event's place follows from where it is declared in a list, and two new events cannot share one.
// commands::event_list(), and through it the bindings, the type catalogue and the registry's names,
// derive from it. An event left out of its area's list has no name in the registry, and emitting
// it stops the program.
template <class Settled, class... Lists>
struct EventsInOrder {
    using listed = typename detail::ConcatEvents<Lists...>::type;
    static_assert(detail::each_once(static_cast<listed*>(nullptr)), "an event is in two lists, or twice in one");
    static_assert([]<class... Es>(std::tuple<Es...>*) { return (ListedIn<Es, listed> && ...); }(static_cast<Settled*>(nullptr)),
                  "a settled event is in no area's list");
    using type = typename detail::ConcatEvents<Settled, typename detail::Unsettled<Settled, listed>::type>::type;
};

using AllEventTypes = EventsInOrder<SettledEventOrder,
    FacilitiesEventTypes,
    CanvasClipboardEventTypes,
    FilesEventTypes,
    BrowserEventTypes,
    WindowEventTypes,
    NotificationsEventTypes,
    AuthEventTypes,
    DbEventTypes,
    AppExitEventTypes,
    AgentEventTypes>::type;

} // namespace merivane::types::events
