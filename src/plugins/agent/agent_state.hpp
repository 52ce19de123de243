#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/env.hpp"

namespace merivane::agent {

// The agent's language-model settings, read from the environment at start.
// The API key stays in memory only and is never logged.
struct AgentRuntime {
    std::optional<std::string> api_key;
    std::optional<std::string> model;
    std::optional<std::string> embedding_model;
};

inline std::shared_ptr<AgentRuntime> agent_openai_settings() {
    auto rt = std::make_shared<AgentRuntime>();
    rt->api_key = env::get("OPENAI_API_KEY");
    rt->model = env::get("OPENAI_MODEL");
    rt->embedding_model = env::get("OPENAI_EMBEDDING_MODEL");
    return rt;
}

// Requests that tools sent to the pages and that wait for an answer, by request id.
struct AgentBridge {
    std::mutex mutex;
    std::map<std::string, std::string> pending;
};

inline std::shared_ptr<AgentBridge> agent_bridge_new() { return std::make_shared<AgentBridge>(); }

// Files the user picked for attaching, by attachment id.
struct AgentAttachmentRegistry {
    std::mutex mutex;
    std::map<std::string, std::string> attachments;
};

inline std::shared_ptr<AgentAttachmentRegistry> attachment_registry_new() {
    return std::make_shared<AgentAttachmentRegistry>();
}

} // namespace merivane::agent
