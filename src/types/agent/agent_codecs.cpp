#include "types/agent/agent_command_records.hpp"
#include "types/agent/agent_events.hpp"
#include "types/events/listed_payloads.hpp"

// The codecs of the agent area's records, instantiated once.
namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::AgentAttachmentPick, types::args::AgentChatHistoryMessage,
                          types::events::AgentToolProgressStatus, types::events::AgentToolProgressData,
                          types::events::AgentOperationTimeoutData)
} // namespace merivane::wire

// The payload writers of the area's events.
MERIVANE_EVENTS_INSTANTIATE(merivane::types::events::AgentEventTypes)
