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
// The enums and the event itself; the event records are instantiated in events_*_records.cpp.
MERIVANE_WIRE_INSTANTIATE(ShellSessionEndReason, ContextKind, ContextExitReason, CanvasEntityKind, MessengerKind,
                          MessengerContactSource, ChatOpenSource, TutorialScenarioFinishKind, TutorialStepFinishKind,
                          TutorialStepBypassKind, TutorialToggleSource, Surface, SurfaceSource, FileOpenKind,
                          FileBrowserFolder, SearchPlace, ContextSearchResultKind, MainSearchTarget,
                          MainSearchFocusKind, AnalyticsNotificationKind, NotificationShownSurface,
                          NotificationClickTarget, WindowMode, WindowModeSource, MainMenuItem, PasswordsMenuItem,
                          PasswordChangeKind)
MERIVANE_WIRE_INSTANTIATE(AnalyticsEvent)
} // namespace merivane::wire
