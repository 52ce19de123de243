#pragma once

// Typed rows of the commands of the agent, sign-in and the keychain.

#include "commands/rows/docs.hpp"
#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
inline constexpr auto auth_cancel_login = sync_command("auth_cancel_login", app_handle("app"), state("AuthState", "state"), arg::of<types::args::AuthCancelLoginInput>("input")).returns<types::AuthCommandOutput>("record AuthCommandOutput").at(4);
inline constexpr auto auth_get_session = sync_command("auth_get_session", state("AuthState", "state")).returns<types::AuthCommandOutput>("record AuthCommandOutput").at(5);
inline constexpr auto agent_ask = async_command("agent_ask", app_handle("appHandle"), state("AgentRuntime", "runtime"), state("AgentBridge", "bridge"), state("DbState", "dbState"), arg::of<std::string>("prompt")).returns<std::string>("string", Failure::Error).at(147);
inline constexpr auto agent_ask_for_chat = async_command("agent_ask_for_chat", window(), state("AgentRuntime", "runtime"), state("AgentBridge", "bridge"), state("DbState", "dbState"), state("AgentAttachmentRegistry", "attachmentRegistry"), arg::of<std::string>("agentId"), arg::of<std::string>("chatId"), arg::of<std::string>("prompt"), arg::of<std::vector<types::args::AgentChatHistoryMessage>>("history"), arg::of<std::vector<std::string>>("attachments")).returns<std::string>("string", Failure::Error).at(148);
inline constexpr auto agent_list_provider_models = async_command("agent_list_provider_models", state("DbState", "dbState"), arg::of<std::string>("agentId")).returns<std::vector<types::AgentProviderModel>>("list of AgentProviderModel", Failure::Error).at(149);
inline constexpr auto agent_pick_attachments = async_command("agent_pick_attachments", window(), app_handle("appHandle"), state("AgentAttachmentRegistry", "registry"), state("DbState", "dbState")).returns<std::vector<types::AgentAttachmentPick>>("list of AgentAttachmentPick", Failure::Error).doc(docs::agent_pick_attachments).at(150);
inline constexpr auto agent_register_attachment_paths = sync_command("agent_register_attachment_paths", window(), state("AgentAttachmentRegistry", "registry"), arg::of<std::vector<std::string>>("paths")).returns<std::vector<types::AgentAttachmentPick>>("list of AgentAttachmentPick", Failure::Error).doc(docs::agent_register_attachment_paths).at(151);
inline constexpr auto agent_bridge_reject = sync_command("agent_bridge_reject", state("AgentBridge", "bridge"), arg::of<std::string>("requestId"), arg::of<std::string>("message")).returns<void>("null", Failure::Error, Bindings::Left);
inline constexpr auto auth_init = async_command("auth_init", state("AuthState", "state"), state("DbState", "dbState")).returns<types::AuthCommandOutput>("record AuthCommandOutput", Failure::Text).at(6);
inline constexpr auto auth_logout = async_command("auth_logout", app_handle("app"), state("AuthState", "state"), state("DbState", "dbState")).returns<types::AuthCommandOutput>("record AuthCommandOutput", Failure::Text).at(7);
inline constexpr auto auth_refresh = async_command("auth_refresh", state("AuthState", "state"), state("DbState", "dbState")).returns<types::AuthCommandOutput>("record AuthCommandOutput", Failure::Text).at(8);
inline constexpr auto auth_start_login = async_command("auth_start_login", app_handle("app"), state("AuthState", "state")).returns<types::AuthStartLoginOutput>("record AuthStartLoginOutput", Failure::Text).at(9);
inline constexpr auto keychain_set_secret = async_command("keychain_set_secret", state("KeychainState", "state"), arg::of<std::string>("key"), arg::of<std::vector<std::uint8_t>>("secret")).returns<void>("null", Failure::Text).at(10);
inline constexpr auto keychain_delete_secret = async_command("keychain_delete_secret", state("KeychainState", "state"), arg::of<std::string>("key")).returns<void>("null", Failure::Text).at(11);
inline constexpr auto agent_bridge_resolve = sync_command("agent_bridge_resolve", state("AgentBridge", "bridge"), arg::of<std::string>("requestId"), arg::of<types::AgentBridgeCommandResult>("result")).returns<void>("null", Failure::Error).at(12);
// clang-format on

} // namespace merivane::commands::rows

namespace merivane::commands::rows {

// Every row above, in the command table's order; all_rows.hpp visits the areas in turn.
template <class F>
constexpr void for_each_account_row(F&& f) {
    f(auth_cancel_login);
    f(auth_get_session);
    f(agent_ask);
    f(agent_ask_for_chat);
    f(agent_list_provider_models);
    f(agent_pick_attachments);
    f(agent_register_attachment_paths);
    f(agent_bridge_reject);
    f(auth_init);
    f(auth_logout);
    f(auth_refresh);
    f(auth_start_login);
    f(keychain_set_secret);
    f(keychain_delete_secret);
    f(agent_bridge_resolve);
}

} // namespace merivane::commands::rows
