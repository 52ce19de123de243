#include "types/events/event_payloads.hpp"

// The system types of event_payloads.hpp, instantiated once; the notification ones, the other
// areas' ones and the browser ones are instantiated beside it, each file compiling on its own.
namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::events::NetworkType, types::events::ShortcutAction,
                          types::events::ShortcutTriggerState, types::events::AppExitPrepareStage,
                          types::events::EnergyBattery, types::events::KeyboardLayout, types::events::Network,
                          types::events::EmitScreenshot, types::events::ScreenshotEventData, types::events::Disk,
                          types::events::DiskList, types::events::TimeZoneChangePayload,
                          types::events::GlobalShortcutTriggeredData, types::events::WindowActivityData,
                          types::events::AppExitPrepareRequestedData, types::events::EnergySource)
} // namespace merivane::wire
