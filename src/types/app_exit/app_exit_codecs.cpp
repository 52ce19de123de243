#include "types/app_exit/app_exit_events.hpp"
#include "types/events/listed_payloads.hpp"
#include "support/json/codec_instances.hpp"

// The codecs of the exit area's records, instantiated once.
namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::events::AppExitPrepareStage, types::events::AppExitPrepareRequestedData)
} // namespace merivane::wire

// The payload writers of the area's events.
MERIVANE_EVENTS_INSTANTIATE(merivane::types::events::AppExitEventTypes)
