#pragma once

// Typed rows of the commands of the agent and its bridge.

#include "commands/rows/docs.hpp"
#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
inline constexpr auto agent_ask = async_command("agent_ask", app_handle("appHandle"), state<agent::AgentRuntime>("runtime"), state<agent::AgentBridge>("bridge"), state<db::DbState>("dbState"), arg::of<std::string>("prompt")).returns<std::string>("string", Failure::Error).at(147);
inline constexpr auto agent_ask_for_chat = async_command("agent_ask_for_chat", window(), state<agent::AgentRuntime>("runtime"), state<agent::AgentBridge>("bridge"), state<db::DbState>("dbState"), state<agent::AgentAttachmentRegistry>("attachmentRegistry"), arg::of<std::string>("agentId"), arg::of<std::string>("chatId"), arg::of<std::string>("prompt"), arg::of<std::vector<types::args::AgentChatHistoryMessage>>("history"), arg::of<std::vector<std::string>>("attachments")).returns<std::string>("string", Failure::Error).at(148);
inline constexpr auto agent_list_provider_models = async_command("agent_list_provider_models", state<db::DbState>("dbState"), arg::of<std::string>("agentId")).returns<std::vector<types::AgentProviderModel>>("list of AgentProviderModel", Failure::Error).at(149);
inline constexpr auto agent_pick_attachments = async_command("agent_pick_attachments", window(), app_handle("appHandle"), state<agent::AgentAttachmentRegistry>("registry"), state<db::DbState>("dbState")).returns<std::vector<types::AgentAttachmentPick>>("list of AgentAttachmentPick", Failure::Error).doc(docs::agent_pick_attachments).at(150);
inline constexpr auto agent_register_attachment_paths = sync_command("agent_register_attachment_paths", window(), state<agent::AgentAttachmentRegistry>("registry"), arg::of<std::vector<std::string>>("paths")).returns<std::vector<types::AgentAttachmentPick>>("list of AgentAttachmentPick", Failure::Error).doc(docs::agent_register_attachment_paths).at(151);
inline constexpr auto agent_bridge_reject = sync_command("agent_bridge_reject", state<agent::AgentBridge>("bridge"), arg::of<std::string>("requestId"), arg::of<std::string>("message")).returns<void>("null", Failure::Error, Bindings::Left);
inline constexpr auto agent_bridge_resolve = sync_command("agent_bridge_resolve", state<agent::AgentBridge>("bridge"), arg::of<std::string>("requestId"), arg::of<types::AgentBridgeCommandResult>("result")).returns<void>("null", Failure::Error).at(12);
// clang-format on

} // namespace merivane::commands::rows

namespace merivane::commands::rows {

// Every row above, in the command table's order; all_rows.hpp visits the areas in turn.
template <class F>
constexpr void for_each_agent_row(F&& f) {
    f(agent_ask);
    f(agent_ask_for_chat);
    f(agent_list_provider_models);
    f(agent_pick_attachments);
    f(agent_register_attachment_paths);
    f(agent_bridge_reject);
    f(agent_bridge_resolve);
}

} // namespace merivane::commands::rows
