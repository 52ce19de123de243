/*
 * Holds no logic of its own: one macro call names the record types for which the generic wire code
 * is compiled here.
 */
#include "analytics/events.hpp"

#include "support/json/wire.hpp"
#include "support/json/codec_instances.hpp"

// The session, context, messenger, canvas and tutorial event records, instantiated once.
namespace merivane::wire {
using namespace analytics;
// These unqualified names resolve through the using directive above, so a record renamed in
// analytics must be renamed here too.
MERIVANE_WIRE_INSTANTIATE(AppLaunched, ShellSessionEnded, WorkspaceSnapshot, ContextCreated, ContextEntered,
                          ContextExited, EntityAdded, MessengerSignedIn, MessengerSignedOut,
                          MessengerContactAdded, MessengerChatOpened, CanvasAppOpened, CanvasAppClosed,
                          ContextSnapshot, TutorialScenarioStarted, TutorialScenarioFinished,
                          TutorialStepStarted, TutorialStepFinished, TutorialStepBypassed,
                          TutorialCustomAction)
} // namespace merivane::wire
