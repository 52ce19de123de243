#include "plugins/agent/register_commands.hpp"

namespace merivane::agent {

void register_bridge_commands(commands::CommandRegistry& registry) {
    namespace rows = commands::rows;
    using commands::CommandContext;
    using commands::CommandResult;
    registry.add(rows::agent_bridge_resolve,
                 [](const CommandContext&, AgentBridge& bridge, std::string request_id,
                    types::AgentBridgeCommandResult result) -> CommandResult<void> {
                     AgentBridgeAnswer answer = std::visit([](auto&& value) { return AgentBridgeAnswer(std::move(value)); }, std::move(result));
                     return agent_command_result(bridge.resolve(request_id, std::move(answer)));
                 });
    registry.add(rows::agent_bridge_reject,
                 [](const CommandContext&, AgentBridge& bridge, std::string request_id, std::string message) -> CommandResult<void> {
                     return agent_command_result(bridge.reject(request_id, std::move(message)));
                 });
}

} // namespace merivane::agent
