#include "types/agent/agent_command_records.hpp"
#include "types/agent/agent_events.hpp"
#include "types/events/listed_payloads.hpp"
#include "types/agent/agent_provider_records.hpp"
#include "types/agent/agent_records.hpp"
#include "support/json/codec_instances.hpp"

// The codecs of the agent area's records, instantiated once.
namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::AgentAttachmentPick, types::args::AgentChatHistoryMessage,
                          types::events::AgentToolProgressStatus, types::events::AgentToolProgressData,
                          types::events::AgentOperationTimeoutData)
MERIVANE_WIRE_INSTANTIATE(types::AgentProviderModel)
MERIVANE_WIRE_INSTANTIATE(types::AgentFsOperation, types::AgentTelegramChatChoice, types::AgentFsApprovalRequest,
                          types::AgentTelegramChatChoiceRequest, types::AgentBridgeRequest,
                          types::AgentFsApprovalResult, types::AgentTelegramChatChoiceResult,
                          types::AgentBridgeCommandResult, types::FsCopyFileOutput, types::FsMoveFileOutput,
                          types::FsReadFileOutput, types::FsWriteFileOutput, types::DbSchemaColumn,
                          types::DbSchemaTable)
} // namespace merivane::wire

// The payload writers of the area's events.
MERIVANE_EVENTS_INSTANTIATE(merivane::types::events::AgentEventTypes)
