/*
 * Compiles the area's codecs and event payload writers in one place. The two area headers supply
 * the types and their descriptors, while listed_payloads.hpp supplies the body of
 * ListedPayloads::text that the events macro at the end needs.
 */
#include "types/facilities/facilities_command_records.hpp"
#include "types/facilities/facilities_events.hpp"
#include "types/events/listed_payloads.hpp"
#include "support/json/codec_instances.hpp"

// The codecs of the system facility area's records, instantiated once.
namespace merivane::wire {
// AudioState, which AudioEvent carries, is declared in neither of the area's two headers and is
// not in this list.
MERIVANE_WIRE_INSTANTIATE(types::ScannedWifiNetwork, types::WifiStatusResult, types::WifiConnectionResult,
                          types::args::Tooltip, types::events::NetworkType, types::events::ShortcutAction,
                          types::events::ShortcutTriggerState, types::events::EnergyBattery,
                          types::events::KeyboardLayout, types::events::Network,
                          types::events::EmitScreenshot, types::events::ScreenshotEventData,
                          types::events::TimeZoneChangePayload, types::events::GlobalShortcutTriggeredData,
                          types::events::EnergySource)
} // namespace merivane::wire

// The payload writers of the area's events.
MERIVANE_EVENTS_INSTANTIATE(merivane::types::events::FacilitiesEventTypes)
