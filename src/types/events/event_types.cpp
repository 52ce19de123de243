#include "types/events/event_types.hpp"

namespace merivane::wire {
// Each described type of event_types.hpp, instantiated once.
MERIVANE_WIRE_INSTANTIATE(types::events::BrowserFileDialogData, types::events::MainWindowFullscreenChangedData,
                          types::events::CanvasAppUsageStatsInvalidatedData, types::events::AgentOperationTimeoutData)
} // namespace merivane::wire

namespace merivane::wire {
#define MERIVANE_EVENT_RESULT_INSTANTIATE(T) template struct Codec<types::JsonResult<T>>;
MERIVANE_EVENT_RESULT_PAYLOADS(MERIVANE_EVENT_RESULT_INSTANTIATE)
#undef MERIVANE_EVENT_RESULT_INSTANTIATE
} // namespace merivane::wire
