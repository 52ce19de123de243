#include "analytics/events.hpp"

#include "support/json/wire.hpp"

namespace merivane::analytics {

Result<AnalyticsEvent> analytics_event_deserialize(const wire::JsonValue& value) {
    return wire::read<AnalyticsEvent>(value);
}

const std::string& analytics_event_name(const AnalyticsEvent& event) {
    return wire::variant_names<AnalyticsEvent>().wire[event.index()];
}

Result<catalogue::TypeDescription> describe_analytics_event_type(catalogue::TypeCatalogue& catalogue) {
    return wire::describe<AnalyticsEvent>(catalogue);
}

} // namespace merivane::analytics

namespace merivane::wire {
using namespace analytics;
MERIVANE_WIRE_INSTANTIATE(ShellSessionEndReason, ContextKind, ContextExitReason, CanvasEntityKind, MessengerKind,
                          MessengerContactSource, ChatOpenSource, TutorialScenarioFinishKind, TutorialStepFinishKind,
                          TutorialStepBypassKind, TutorialToggleSource, Surface, SurfaceSource, FileOpenKind,
                          FileBrowserFolder, SearchPlace, ContextSearchResultKind, MainSearchTarget,
                          MainSearchFocusKind, AnalyticsNotificationKind, NotificationShownSurface,
                          NotificationClickTarget, WindowMode, WindowModeSource, MainMenuItem, PasswordsMenuItem,
                          PasswordChangeKind)
MERIVANE_WIRE_INSTANTIATE(AppLaunched, ShellSessionEnded, WorkspaceSnapshot, ContextCreated, ContextEntered,
                          ContextExited, EntityAdded, MessengerSignedIn, MessengerSignedOut, MessengerContactAdded,
                          MessengerChatOpened, CanvasAppOpened, CanvasAppClosed, ContextSnapshot,
                          TutorialScenarioStarted, TutorialScenarioFinished, TutorialStepStarted,
                          TutorialStepFinished, TutorialStepBypassed, TutorialCustomAction, TutorialLinkOpened,
                          TutorialToggled, TutorialProgressSnapshot, SurfaceOpened, MessengerSelected,
                          FileBrowserOsOpened, FileAddedToContext, FolderLinksAddedToContext, FileOpened,
                          FileBrowserFolderOpened, FileDownloaded, DownloadsToFileBrowser, SearchOpened,
                          ContextSearchResultOpened, MainSearchContextOpened, NotificationShown, NotificationClicked,
                          WindowModeChanged, MainMenuItemOpened, PasswordEntryChanged)
MERIVANE_WIRE_INSTANTIATE(AnalyticsEvent)
} // namespace merivane::wire
