#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/async_mutex.hpp"
#include "plugins/agent/llm/llm_client.hpp"
#include "plugins/agent/tools/page_extraction.hpp"

namespace merivane::agent {

inline constexpr std::string_view kDefaultChatModel = "gpt-4o-mini";
inline constexpr std::string_view kDefaultEmbeddingModel = "text-embedding-3-small";
inline constexpr std::string_view kPublicServiceBaseUrl = "https://api.openai.com/v1";

struct EmbeddingModel {
    std::string name;
    std::uint32_t dimensions = 0;
};

// The process-wide agent runtime, built once at start from the environment; lives as long as
// the application. Every member is safe to read from any thread; the counter is atomic.
struct AgentRuntime {
    std::string model{kDefaultChatModel};
    // Present exactly when the default client exists.
    std::optional<EmbeddingModel> embedding;
    // Why the default client could not be built, when OPENAI_API_KEY was set.
    std::optional<Error> client_error;
    // At most one context summary at a time in the whole process.
    std::shared_ptr<framework::AsyncMutex> summary_lock = framework::AsyncMutex::create();
    // Agent requests in flight; exit and update installation wait until it is 0.
    std::atomic<std::size_t> active_requests{0};
    // Built from OPENAI_API_KEY (and OPENAI_BASE_URL); absent when the key is unset.
    std::optional<llm::LlmClient> default_client;
    // What this build lacks is logged once per runtime: the agent tools.
    std::shared_ptr<std::atomic<bool>> missing_tools_logged = std::make_shared<std::atomic<bool>>(false);
    // How long a hidden reading tab's page may load before what rendered is read. Set before the
    // first request; tests that start a browser beside others give it longer.
    std::chrono::milliseconds read_tab_load_wait = kReadTabLoadWait;
};

// Vector sizes of the known embedding models (exact names); 0 for any other.
std::uint32_t embedding_dimensions(std::string_view name);

// Reads OPENAI_MODEL, OPENAI_EMBEDDING_MODEL, OPENAI_API_KEY and OPENAI_BASE_URL through
// `getenv`. Never fails: a client that cannot be built leaves its text in `client_error`.
std::shared_ptr<AgentRuntime> agent_openai_settings(
    const std::function<std::optional<std::string>(const char*)>& getenv);
std::shared_ptr<AgentRuntime> agent_openai_settings();

// Holds one agent request in the runtime's counter: raised on construction, lowered when
// destroyed, whichever way the request ends (a dropped task included).
class ActiveRequestGuard {
public:
    explicit ActiveRequestGuard(AgentRuntime& runtime) : runtime_(&runtime) { runtime_->active_requests.fetch_add(1); }
    ~ActiveRequestGuard() {
        if (runtime_) runtime_->active_requests.fetch_sub(1);
    }
    ActiveRequestGuard(const ActiveRequestGuard&) = delete;
    ActiveRequestGuard& operator=(const ActiveRequestGuard&) = delete;

private:
    AgentRuntime* runtime_;
};

} // namespace merivane::agent
