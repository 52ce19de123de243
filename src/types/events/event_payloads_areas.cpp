/*
 * Names a group of header-declared payload types in a single macro call, with no functions or
 * state of its own. The call sits inside merivane::wire, where `types::events::` resolves through
 * the enclosing merivane namespace.
 */
#include "types/events/event_payloads.hpp"

// The canvas clipboard, sign-in, database, agent and native app types of event_payloads.hpp,
// instantiated once.
namespace merivane::wire {
// A type belongs to just one such list: C++ allows a single explicit instantiation definition per
// program for each set of template arguments.
MERIVANE_WIRE_INSTANTIATE(types::events::CanvasClipboardSource, types::events::CanvasPendingCutChangedData,
                          types::events::CanvasClipboardPoint, types::events::CanvasClipboardNote,
                          types::events::CanvasClipboardEntity, types::events::AuthLoginFlowStatus,
                          types::events::AuthLoginFlowData, types::events::DbPoolSnapshotPayload,
                          types::events::DbPoolChangesSet, types::events::DbPoolChangesPayload,
                          types::events::DbProjectionInvalidatedPayload, types::events::AgentToolProgressStatus,
                          types::events::AgentToolProgressData, types::events::NativeAppState,
                          types::events::NativeOperationType, types::events::NativeAppStateChanged,
                          types::events::WndPosition, types::events::NativeAppWindowEventData,
                          types::events::NativeOperationFailed)
} // namespace merivane::wire
