#include "types/agent_records.hpp"

namespace merivane::wire {
// Each described type of agent_records.hpp, instantiated once.
MERIVANE_WIRE_INSTANTIATE(types::AgentFsOperation, types::AgentTelegramChatChoice, types::AgentFsApprovalRequest,
                          types::AgentTelegramChatChoiceRequest, types::AgentBridgeRequest,
                          types::AgentFsApprovalResult, types::AgentTelegramChatChoiceResult,
                          types::AgentBridgeCommandResult, types::FsCopyFileOutput, types::FsMoveFileOutput,
                          types::FsReadFileOutput, types::FsWriteFileOutput, types::DbSchemaColumn,
                          types::DbSchemaTable)
} // namespace merivane::wire
