/*
 * Lists the agent's commands as one macro that applies a given ROW macro to each of them, so the
 * list is written once and its user decides what a row becomes. A row gives the command's name
 * twice, bare and as a string, then its sync or async kind, the states and arguments it takes in
 * order, and its result type.
 */
#pragma once

// Typed rows of the commands of the agent and its bridge.

#include "commands/rows/docs.hpp"
#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
#define MERIVANE_AGENT_ROWS(ROW) \
    ROW(agent_ask, async_command("agent_ask", app_handle("appHandle"), state<agent::AgentRuntime>("runtime"), state<agent::AgentBridge>("bridge"), state<db::DbState>("dbState"), arg::of<std::string>("prompt")).returns<std::string>("string", Failure::Error).at(147)) \
    ROW(agent_ask_for_chat, async_command("agent_ask_for_chat", window(), state<agent::AgentRuntime>("runtime"), state<agent::AgentBridge>("bridge"), state<db::DbState>("dbState"), state<agent::AgentAttachmentRegistry>("attachmentRegistry"), arg::of<std::string>("agentId"), arg::of<std::string>("chatId"), arg::of<std::string>("prompt"), arg::of<std::vector<types::args::AgentChatHistoryMessage>>("history"), arg::of<std::vector<std::string>>("attachments")).returns<std::string>("string", Failure::Error).at(148)) \
    ROW(agent_list_provider_models, async_command("agent_list_provider_models", state<db::DbState>("dbState"), arg::of<std::string>("agentId")).returns<std::vector<types::AgentProviderModel>>("list of AgentProviderModel", Failure::Error).at(149)) \
    ROW(agent_pick_attachments, async_command("agent_pick_attachments", window(), app_handle("appHandle"), state<agent::AgentAttachmentRegistry>("registry"), state<db::DbState>("dbState")).returns<std::vector<types::AgentAttachmentPick>>("list of AgentAttachmentPick", Failure::Error).doc(docs::agent_pick_attachments).at(150)) \
    ROW(agent_register_attachment_paths, sync_command("agent_register_attachment_paths", window(), state<agent::AgentAttachmentRegistry>("registry"), arg::of<std::vector<std::string>>("paths")).returns<std::vector<types::AgentAttachmentPick>>("list of AgentAttachmentPick", Failure::Error).doc(docs::agent_register_attachment_paths).at(151)) \
    ROW(agent_bridge_reject, sync_command("agent_bridge_reject", state<agent::AgentBridge>("bridge"), arg::of<std::string>("requestId"), arg::of<std::string>("message")).returns<void>("null", Failure::Error, Bindings::Left)) \
    ROW(agent_bridge_resolve, sync_command("agent_bridge_resolve", state<agent::AgentBridge>("bridge"), arg::of<std::string>("requestId"), arg::of<types::AgentBridgeCommandResult>("result")).returns<void>("null", Failure::Error).at(12))
// The list is handed over by name. Rows are joined by trailing backslashes, so a line comment
// inside the list would swallow the rows after it. Commas within the parentheses of a row's calls
// are protected, but one between template arguments outside them, as in a returns of a
// two-parameter map, would split the row for a ROW that takes exactly two arguments.
MERIVANE_ROWS(agent, MERIVANE_AGENT_ROWS)
// clang-format on

} // namespace merivane::commands::rows
