#include "analytics/events.hpp"

#include "support/json/wire.hpp"
#include "support/json/codec_instances.hpp"

// The enums of the session, context, messenger and tutorial event records, instantiated once (the
// others are in events_surface_enums.cpp).
namespace merivane::wire {
using namespace analytics;
MERIVANE_WIRE_INSTANTIATE(ShellSessionEndReason, ContextKind, ContextExitReason, CanvasEntityKind, MessengerKind,
                          MessengerContactSource, ChatOpenSource, TutorialScenarioFinishKind, TutorialStepFinishKind,
                          TutorialStepBypassKind, TutorialToggleSource)
} // namespace merivane::wire
