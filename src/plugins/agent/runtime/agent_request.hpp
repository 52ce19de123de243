#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/agent/agent_ports.hpp"
#include "plugins/agent/bridge/agent_bridge.hpp"
#include "plugins/agent/runtime/agent_runtime.hpp"

namespace merivane::agent {

inline constexpr std::size_t AGENT_MAX_TURNS = 12;

// The services a request uses besides its inputs (the non-database part of the ports).
struct AgentRequestServices {
    LocalDataFolder local_data_folder;
    AgentToolFactory tools;
    std::shared_ptr<AgentPageBrowser> browser;
    PdfConverter to_pdf;
    std::shared_ptr<framework::AsyncMutex> summary_lock;
    // Set once missing tools were logged (the runtime's); none: logged at each request.
    std::shared_ptr<std::atomic<bool>> missing_tools_logged;
    // How long a reading tab's page may load before what rendered is read (the runtime's).
    std::chrono::milliseconds read_tab_load_wait = kReadTabLoadWait;
};

struct AgentRequestInput {
    const llm::LlmClient* client = nullptr;
    std::string model;
    framework::AppHandle app;
    std::shared_ptr<AgentBridge> bridge;
    std::optional<std::string> source_chat_id;
    std::string prompt;
    // None for a one-shot ask.
    std::optional<std::vector<Json>> history;
    // The user's files by their canonical paths, opened again by each message built from them.
    std::vector<std::filesystem::path> attachments;
    // What the user's files may not be (with their canonical forms): see open_user_attachment.
    std::vector<std::string> private_paths;
    std::int32_t error_code = 4614;
};

// One answer from the model: the tool-mode request (12 turns at most), then, when the tools
// collected documents, the re-ask without tools carrying them. Blocking.
AgentResult<std::string> run_agent_request(const AgentRequestServices& services, AgentRequestInput input);

} // namespace merivane::agent
