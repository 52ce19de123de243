#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/ports/port_members.hpp"
#include "plugins/agent/agent_ports.hpp"
#include "plugins/agent/attachments/attachment_registry.hpp"
#include "plugins/agent/bridge/agent_bridge.hpp"
#include "plugins/agent/runtime/agent_request.hpp"
#include "plugins/agent/runtime/agent_runtime.hpp"
#include "types/agent/agent_command_records.hpp"
#include "types/agent/agent_provider_records.hpp"


namespace merivane::agent {

// The ports of one call, the database state already bound; every call is set (`agent_calls`).
struct AgentCalls {
    static constexpr std::string_view host_name = "AgentCalls";
    std::function<Result<std::vector<Json>>(std::string sql, std::vector<Json> params)> readonly_query;
    std::function<SecretRead(const std::string& key)> read_secret;
    std::function<bool()> shutting_down;
    std::function<PickedFiles(const std::string& owner_label, const std::optional<std::filesystem::path>& start)> pick_files;
    // The private paths with their canonical forms.
    std::function<std::vector<std::string>()> private_paths;
    std::function<void(const std::string& chat_id, const std::string& answer)> publish_reply;
    AgentRequestServices services;
};
MERIVANE_PORT_MEMBERS(AgentCalls, readonly_query, read_secret, shutting_down, pick_files, private_paths, publish_reply,
                      services)

inline constexpr std::string_view kAgentProviderQuery =
    "SELECT llm_provider.endpoint AS endpoint, ai_agent.model AS model, llm_provider.api_key_ref AS api_key_ref "
    "FROM ai_agent JOIN llm_provider ON llm_provider.id = ai_agent.provider_id WHERE ai_agent.id = $1::uuid";

// True when the text is empty once white space (Unicode) is removed at both ends.
bool is_blank_prompt(std::string_view text);

// An agent's provider as a request uses it; the key is wiped with it.
struct AgentProviderConfig {
    std::string endpoint;
    std::optional<std::string> model;
    llm::SecretText api_key;
};
AgentResult<AgentProviderConfig> load_agent_provider(const AgentCalls& calls, const std::string& agent_id);
// 4619 "Failed to build LLM client: ..."
AgentResult<llm::LlmClient> build_llm_client(const std::string& endpoint, const llm::SecretText& api_key);

AgentResult<std::vector<types::AgentProviderModel>> agent_list_provider_models(const AgentCalls& calls, const std::string& agent_id);

struct ChatTurnInput {
    std::string chat_id;
    std::string prompt;
    std::string agent_id;
    std::vector<types::args::AgentChatHistoryMessage> history;
    // Canonical paths, as the registry resolved them.
    std::vector<std::filesystem::path> attachments;
};
// The turn after its attachments were resolved.
AgentResult<std::string> agent_chat_turn(const AgentCalls& calls, AgentRuntime& runtime, const framework::AppHandle& app,
                                         std::shared_ptr<AgentBridge> bridge, ChatTurnInput input);
// The one-shot ask with the runtime's default client and model.
AgentResult<std::string> agent_ask(const AgentCalls& calls, AgentRuntime& runtime, const framework::AppHandle& app,
                                   std::shared_ptr<AgentBridge> bridge, const std::string& prompt);

AgentResult<std::vector<types::AgentAttachmentPick>> agent_pick_attachments(const AgentCalls& calls, const framework::AppHandle& app,
                                                                            const std::string& window_label,
                                                                            AgentAttachmentRegistry& registry,
                                                                            const LocalDataFolder& local_data);
// `private_paths`: as AgentCalls::private_paths gives them.
AgentResult<std::vector<types::AgentAttachmentPick>> agent_register_attachment_paths(const std::string& window_label,
                                                                                     AgentAttachmentRegistry& registry,
                                                                                     const std::vector<std::string>& paths,
                                                                                     const std::vector<std::string>& private_paths = {});

} // namespace merivane::agent
