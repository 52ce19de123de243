#include "types/app_exit/app_exit_events.hpp"

// The codecs of the exit area's records, instantiated once.
namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::events::AppExitPrepareStage, types::events::AppExitPrepareRequestedData)
} // namespace merivane::wire
