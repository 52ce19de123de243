#include "types/events/event_payloads.hpp"

// The described types of event_payloads.hpp other than the browser ones, instantiated once.
namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::events::NetworkType, types::events::ShortcutAction,
                          types::events::ShortcutTriggerState, types::events::AppExitPrepareStage,
                          types::events::NotificationKind, types::events::Origin, types::events::Dedup,
                          types::events::Deferral, types::events::SystemDelivery, types::events::AuthLoginFlowStatus,
                          types::events::AgentToolProgressStatus, types::events::NativeAppState,
                          types::events::NativeOperationType, types::events::EnergyBattery,
                          types::events::KeyboardLayout, types::events::Network, types::events::EmitScreenshot,
                          types::events::ScreenshotEventData, types::events::Disk, types::events::DiskList,
                          types::events::TimeZoneChangePayload, types::events::GlobalShortcutTriggeredData,
                          types::events::WindowActivityData, types::events::AppExitPrepareRequestedData,
                          types::events::CanvasClipboardSource, types::events::CanvasPendingCutChangedData,
                          types::events::AudienceContext, types::events::NotificationSource,
                          types::events::NotificationContent, types::events::RouteChat, types::events::RouteSite,
                          types::events::RouteAgentChat, types::events::NotificationRoute,
                          types::events::NotificationEnvelope, types::events::NotificationPublishedData,
                          types::events::AuthLoginFlowData, types::events::DbPoolSnapshotPayload,
                          types::events::DbPoolChangesSet, types::events::DbPoolChangesPayload,
                          types::events::DbProjectionInvalidatedPayload, types::events::AgentToolProgressData,
                          types::events::NativeAppStateChanged, types::events::WndPosition,
                          types::events::NativeAppWindowEventData, types::events::NativeOperationFailed,
                          types::events::CanvasClipboardPoint, types::events::CanvasClipboardNote,
                          types::events::NotificationId, types::events::EnergySource,
                          types::events::CanvasClipboardEntity, types::events::Audience, types::events::RouteTarget)
} // namespace merivane::wire
