#include "types/auth/auth_command_records.hpp"
#include "types/auth/auth_events.hpp"
#include "types/events/listed_payloads.hpp"
#include "types/auth/auth_records.hpp"
#include "support/json/codec_instances.hpp"

// The codecs of the sign-in area's records, instantiated once.
namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::AuthCommandOutput, types::AuthStartLoginOutput,
                          types::args::AuthCancelLoginInput, types::events::AuthLoginFlowStatus,
                          types::events::AuthLoginFlowData)
MERIVANE_WIRE_INSTANTIATE(types::AuthSessionStatus, types::AuthSession)
} // namespace merivane::wire

// The payload writers of the area's events.
MERIVANE_EVENTS_INSTANTIATE(merivane::types::events::AuthEventTypes)
