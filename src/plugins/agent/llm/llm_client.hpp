#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/agent/llm/secret_text.hpp"
#include "support/json.hpp"

// The language-model client: the Chat Completions form of OpenAI-compatible services over the
// program's HTTP client. Blocking: call it from the blocking pool. Requests are JSON values;
// the key travels only in the Authorization header and never appears in an error text.
namespace merivane::agent::llm {

// Failures are display texts, already free of the key.
template <class T>
using LlmResult = Result<T>;

// A function the model may call. `call` gets the parsed arguments and answers the text given
// back to the model, or a failure text (also given back, as "error: ...").
struct Tool {
    std::string name;
    std::string description;
    Json parameters = Json::object();
    // The body: takes the argument text as the model wrote it and answers the text the model
    // reads, failures included (`json_tool_body` for a body over parsed arguments).
    std::function<std::string(const std::string& arguments)> call;
    // When set, the tool's entry of the request's tool list as `tool_list_entry` wrote it, sent in
    // place of `description` and `parameters` (then left empty): a definition shared by many
    // requests is written once.
    std::shared_ptr<const std::string> listed;
};

// A tool body over the arguments parsed as JSON (no text: an empty object): "error: the
// arguments are not JSON" when they are not, "error: <failure>" when the body fails.
std::function<std::string(const std::string& arguments)> json_tool_body(
    std::function<Result<std::string>(const Json& arguments)> body);

// The JSON text of a tool's entry in a request's tool list.
std::string tool_list_entry(const std::string& name, const std::string& description, const Json& parameters);
// Appends `text` as a JSON string, written as the JSON library writes it (invalid UTF-8 replaced).
void append_json_string(std::string& out, std::string_view text);
// The JSON text of the system message carrying `prompt`.
std::string system_message_text(std::string_view prompt);

// How one agent asks: model, system prompt, tools (sent in this order) and limits.
struct AgentProfile {
    std::string model;
    std::string system_prompt;
    // When set, the system message as `system_message_text` wrote it, sent in place of
    // `system_prompt` (then left empty): a prompt shared by many requests is written once.
    std::shared_ptr<const std::string> system_message;
    std::vector<Tool> tools;
    // Responses that ask for tools; one more than this fails the request.
    std::optional<std::size_t> max_turns;
    std::optional<std::uint32_t> max_completion_tokens;
};

struct ListedModel {
    std::string id;
    std::optional<std::string> name;
};

// One model answer: its text and the tool calls it asks for.
struct ToolCall {
    std::string id;
    std::string name;
    std::string arguments;
};
struct Completion {
    std::string content;
    std::vector<ToolCall> tool_calls;
};

class LlmClient {
public:
    // `base_url` as stored (no trimming); it must be an http or https address.
    static LlmResult<LlmClient> build(std::string base_url, SecretText api_key);

    const std::string& base_url() const { return base_url_; }
    // The base, exactly one "/", then `path`.
    std::string endpoint(std::string_view path) const;

    // GET <base>/models in the OpenAI list form.
    LlmResult<std::vector<ListedModel>> list_models() const;
    // Runs the agent on the history and the user's content (a text or a list of parts): calls
    // its tools as the model asks, within the turn limit, and answers the final text.
    LlmResult<std::string> run(const AgentProfile& agent, const std::vector<Json>& history, Json user_content) const;
    // One request with these messages; no tool is run.
    LlmResult<Completion> complete(const AgentProfile& agent, const Json& messages) const;

    // A request during which no byte moves for this long fails (default 300 s).
    void set_stall_timeout(std::chrono::milliseconds stall) { stall_timeout_ = stall; }

private:
    LlmClient(std::string base_url, SecretText api_key) : base_url_(std::move(base_url)), api_key_(std::move(api_key)) {}
    std::string failure_text(long status, const std::string& body) const;
    // One streamed request with this body text, borrowed for the exchange and given back unchanged.
    LlmResult<Completion> complete_body(std::string& body) const;

    std::string base_url_;
    SecretText api_key_;
    std::chrono::milliseconds stall_timeout_{300000};
};

// The provider's message in an error body (error.message, error, message), else the body;
// at most 300 bytes, never cutting a character.
std::string provider_message(const std::string& body);

} // namespace merivane::agent::llm
