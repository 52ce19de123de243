/*
 * Builds the shared agent runtime from four OPENAI_ variables read through a lookup the caller
 * passes in. The chat model is set in every case, whereas the client and the embedding model are
 * filled in together, after a client was built from the key. Without a key both stay absent and no
 * error is recorded.
 */
#include "plugins/agent/runtime/agent_runtime.hpp"

#include "support/env.hpp"
#include "support/json/utf8.hpp"

namespace merivane::agent {

namespace {

// A value that is not valid UTF-8 counts as unset, so the caller's default applies.
std::optional<std::string> runtime_text_var(const std::function<std::optional<std::string>(const char*)>& getenv,
                                            const char* name) {
    auto value = getenv(name);
    if (!value || !wire::utf8::valid(*value)) return std::nullopt;
    return value;
}

} // namespace

std::uint32_t embedding_dimensions(std::string_view name) {
    if (name == "text-embedding-3-large") return 3072;
    if (name == "text-embedding-3-small" || name == "text-embedding-ada-002") return 1536;
    return 0;
}

std::shared_ptr<AgentRuntime> agent_openai_settings(const std::function<std::optional<std::string>(const char*)>& getenv) {
    auto runtime = std::make_shared<AgentRuntime>();
    runtime->model = runtime_text_var(getenv, "OPENAI_MODEL").value_or(std::string(kDefaultChatModel));
    auto embedding = runtime_text_var(getenv, "OPENAI_EMBEDDING_MODEL").value_or(std::string(kDefaultEmbeddingModel));
    auto key = runtime_text_var(getenv, "OPENAI_API_KEY");
    if (!key) return runtime;
    auto base = runtime_text_var(getenv, "OPENAI_BASE_URL").value_or(std::string(kPublicServiceBaseUrl));
    auto client = llm::LlmClient::build(std::move(base), llm::SecretText(std::move(*key)));
    // Moving a string may leave its characters behind, so the local copy of the key is wiped too.
    llm::wipe_text(*key);
    if (!client) {
        runtime->client_error = client.error();
        return runtime;
    }
    runtime->default_client = std::move(*client);
    // Looked up before the name is moved away.
    const auto dims = embedding_dimensions(embedding);
    runtime->embedding = EmbeddingModel{std::move(embedding), dims};
    return runtime;
}

std::shared_ptr<AgentRuntime> agent_openai_settings() {
    return agent_openai_settings([](const char* name) { return env::get(name); });
}

} // namespace merivane::agent
