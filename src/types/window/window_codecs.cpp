#include "types/window/window_command_records.hpp"
#include "types/window/window_events.hpp"
#include "types/events/listed_payloads.hpp"
#include "support/json/codec_instances.hpp"

// The codecs of the window area's records, instantiated once.
namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::args::AttachedWindowBounds, types::events::WindowActivityData,
                          types::events::MainWindowFullscreenChangedData)
} // namespace merivane::wire

// The payload writers of the area's events.
MERIVANE_EVENTS_INSTANTIATE(merivane::types::events::WindowEventTypes)
