#include "plugins/agent/llm/llm_client.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

#include <fmt/format.h>

#include "plugins/agent/llm/sse_reader.hpp"
#include "plugins/agent/llm/stream_event.hpp"
#include "support/http/http.hpp"
#include "support/json/peer_json.hpp"
#include "support/ascii.hpp"

namespace merivane::agent::llm {

namespace {

constexpr std::size_t kProviderMessageLimit = 300;
constexpr std::size_t kMaxReplyBytes = 64u * 1024 * 1024;

// Loopback peers are reached directly, whatever proxy the environment names.
bool llm_is_loopback(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return false;
    auto authority = url.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (host.starts_with("[")) {
        host = host.substr(0, host.find(']') + 1);
    } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

// Cuts at `limit` bytes without splitting a UTF-8 sequence.
std::string llm_cut_utf8(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// The request's headers and body; the header holding the key is wiped with the request.
struct LlmRequest {
    http::Request request;
    // The bearer header, built in place so that no unwiped copy of the key is left behind.
    void authorize(const SecretText& key) {
        std::string value;
        value.reserve(7 + key.view().size());
        value.append("Bearer ").append(key.view());
        request.headers.reserve(4);  // no reallocation moves the header after this
        request.headers.emplace_back("Authorization", std::move(value));
    }
    ~LlmRequest() {
        for (auto& [name, value] : request.headers) wipe_text(value);
    }
};

// A whole (non-streamed) reply.
LlmResult<Completion> llm_read_whole(const std::string& body) {
    Json value = wire::parse_peer_json_or_discarded(body);
    if (value.is_discarded() || !value.is_object()) return fail(std::string("the reply is not JSON"));
    if (auto error = reply_error_of(value)) return fail(*error);
    auto choices = value.find("choices");
    if (choices == value.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object())
        return fail(std::string("the reply has no choices"));
    const Json& message = (*choices)[0].value("message", Json::object());
    Completion out;
    if (auto content = message.find("content"); content != message.end() && content->is_string()) out.content = content->get<std::string>();
    if (auto calls = message.find("tool_calls"); calls != message.end() && calls->is_array())
        for (const auto& call : *calls)
            if (!merge_tool_delta(out.tool_calls, call)) return fail(std::string(kTooManyToolCalls));
    return out;
}

Json llm_tool_entry(const std::string& name, const std::string& description, const Json& parameters) {
    return {{"type", "function"}, {"function", {{"name", name}, {"description", description}, {"parameters", parameters}}}};
}

Json llm_tool_list(const std::vector<Tool>& tools) {
    Json list = Json::array();
    for (const auto& tool : tools) list.push_back(llm_tool_entry(tool.name, tool.description, tool.parameters));
    return list;
}

std::string llm_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The assistant's message asking for the completion's tool calls, as its JSON value writes it:
// {"role", "tool_calls": [{"id", "type", "function": {"name", "arguments"}}], "content"}.
std::string llm_assistant_message(const Completion& completion) {
    std::string text = R"({"role":"assistant","tool_calls":[)";
    for (std::size_t i = 0; i < completion.tool_calls.size(); ++i) {
        const ToolCall& call = completion.tool_calls[i];
        if (i > 0) text += ',';
        text += R"({"id":)";
        append_json_string(text, call.id);
        text += R"(,"type":"function","function":{"name":)";
        append_json_string(text, call.name);
        text += R"(,"arguments":)";
        append_json_string(text, call.arguments);
        text += "}}";
    }
    text += R"(],"content":)";
    if (completion.content.empty())
        text += "null";
    else
        append_json_string(text, completion.content);
    text += '}';
    return text;
}

// The text of an agent's request body, {"model", "messages", "stream", "tools",
// "max_completion_tokens"} in that order: the members around the messages are written once, and
// each message is written once as it joins, so a turn's later calls only append. A call borrows
// the whole text and gives it back, so that no call copies it.
class LlmRequestBody {
public:
    explicit LlmRequestBody(const AgentProfile& agent) {
        text_ = llm_json_text(Json{{"model", agent.model}});
        text_.pop_back(); // the closing brace: the messages follow
        text_ += ",\"messages\":[";
        tail_ = "],\"stream\":true";
        if (!agent.tools.empty()) append_tool_list(agent.tools);
        if (agent.max_completion_tokens) tail_ += ",\"max_completion_tokens\":" + std::to_string(*agent.max_completion_tokens);
        tail_ += '}';
    }

    void append(const Json& message) { append_text(llm_json_text(message)); }
    // A message already written as JSON text.
    void append_text(std::string_view message) {
        if (messages_ > 0) text_ += ',';
        text_ += message;
        ++messages_;
    }

    // The whole body, lent until `give_back`; nothing may be appended meanwhile.
    std::string lend() {
        open_ = text_.size();
        text_.reserve(open_ + tail_.size() + kGrowth);
        text_ += tail_;
        return std::move(text_);
    }
    void give_back(std::string text) {
        text_ = std::move(text);
        text_.resize(open_);
    }

private:
    // Room kept for the messages a tool turn appends, so that the next call seldom reallocates.
    static constexpr std::size_t kGrowth = 4096;

    // Tools written once where they are defined are joined as they are; a list of none such is
    // written here.
    void append_tool_list(const std::vector<Tool>& tools) {
        tail_ += ",\"tools\":";
        if (std::none_of(tools.begin(), tools.end(), [](const Tool& tool) { return tool.listed != nullptr; })) {
            tail_ += llm_json_text(llm_tool_list(tools));
            return;
        }
        std::size_t size = tail_.size() + tools.size() + 1;
        for (const auto& tool : tools) size += tool.listed ? tool.listed->size() : 0;
        tail_.reserve(size + 64);
        tail_ += '[';
        for (std::size_t i = 0; i < tools.size(); ++i) {
            if (i > 0) tail_ += ',';
            if (tools[i].listed)
                tail_ += *tools[i].listed;
            else
                tail_ += llm_json_text(llm_tool_entry(tools[i].name, tools[i].description, tools[i].parameters));
        }
        tail_ += ']';
    }

    // The head and the messages so far; while lent, also the tail.
    std::string text_;
    std::string tail_;
    std::size_t messages_ = 0;
    std::size_t open_ = 0;
};

} // namespace

std::function<std::string(const std::string& arguments)> json_tool_body(
    std::function<Result<std::string>(const Json& arguments)> body) {
    return [body = std::move(body)](const std::string& text) -> std::string {
        Json arguments = wire::parse_peer_json_or_discarded(text.empty() ? std::string("{}") : text);
        if (arguments.is_discarded()) return "error: the arguments are not JSON";
        auto answer = body(arguments);
        return answer ? std::move(*answer) : "error: " + answer.error().render();
    };
}

std::string tool_list_entry(const std::string& name, const std::string& description, const Json& parameters) {
    return llm_json_text(llm_tool_entry(name, description, parameters));
}

void append_json_string(std::string& out, std::string_view text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
    if (!plain) {
        out += llm_json_text(Json(std::string(text)));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

std::string system_message_text(std::string_view prompt) {
    return llm_json_text(Json{{"role", "system"}, {"content", std::string(prompt)}});
}

std::string provider_message(const std::string& body) {
    std::string message;
    Json value = wire::parse_peer_json_or_discarded(body);
    if (value.is_object()) {
        const Json* error = value.contains("error") ? &value["error"] : nullptr;
        if (error && error->is_object() && error->contains("message") && (*error)["message"].is_string())
            message = (*error)["message"].get<std::string>();
        else if (error && error->is_string())
            message = error->get<std::string>();
        else if (value.contains("message") && value["message"].is_string())
            message = value["message"].get<std::string>();
    }
    if (message.empty()) message = body;
    return llm_cut_utf8(std::move(message), kProviderMessageLimit);
}

LlmResult<LlmClient> LlmClient::build(std::string base_url, SecretText api_key) {
    if (!ascii::istarts_with(base_url, "http://") && !ascii::istarts_with(base_url, "https://"))
        return fail(std::string("the endpoint is not an http or https address"));
    return LlmClient(std::move(base_url), std::move(api_key));
}

std::string LlmClient::endpoint(std::string_view path) const {
    std::string_view base = base_url_;
    while (base.ends_with('/')) base.remove_suffix(1);
    return fmt::format("{}/{}", base, path);
}

std::string LlmClient::failure_text(long status, const std::string& body) const {
    return redact_secret(fmt::format("status {}: {}", status, provider_message(redact_secret(body, api_key_))), api_key_);
}

LlmResult<std::vector<ListedModel>> LlmClient::list_models() const {
    LlmRequest call;
    call.request.url = endpoint("models");
    call.request.use_proxy = !llm_is_loopback(call.request.url);
    call.request.max_body = 16u * 1024 * 1024;
    call.authorize(api_key_);
    call.request.headers.emplace_back("Accept", "application/json");
    auto response = http::send(call.request);
    if (!response) return fail(redact_secret(response.error().error.render(), api_key_));
    if (response->status < 200 || response->status > 299) return fail(failure_text(response->status, response->body));
    Json value = wire::parse_peer_json_or_discarded(response->body);
    if (value.is_discarded() || !value.is_object() || !value.contains("data") || !value["data"].is_array())
        return fail(std::string("the model list is not in the expected form"));
    std::vector<ListedModel> out;
    for (const auto& item : value["data"]) {
        if (!item.is_object() || !item.contains("id") || !item["id"].is_string())
            return fail(std::string("a model of the list has no id"));
        ListedModel model{.id = item["id"].get<std::string>()};
        if (auto name = item.find("display_name"); name != item.end() && name->is_string()) model.name = name->get<std::string>();
        out.push_back(std::move(model));
    }
    return out;
}

LlmResult<Completion> LlmClient::complete(const AgentProfile& agent, const Json& messages) const {
    LlmRequestBody body(agent);
    for (const auto& message : messages) body.append(message);
    std::string text = body.lend();
    return complete_body(text);
}

LlmResult<Completion> LlmClient::complete_body(std::string& body) const {
    LlmRequest call;
    // The body is the request's for the exchange and the caller's again after it.
    struct Lent {
        std::string& owner;
        std::string& request;
        ~Lent() { owner.swap(request); }
    } lent{body, call.request.body};
    body.swap(call.request.body);
    call.request.method = "POST";
    call.request.url = endpoint("chat/completions");
    call.request.use_proxy = !llm_is_loopback(call.request.url);
    call.authorize(api_key_);
    call.request.headers.emplace_back("Content-Type", "application/json");
    call.request.headers.emplace_back("Accept", "text/event-stream, application/json");
    call.request.timeout = std::chrono::milliseconds(0);
    call.request.stall_timeout = stall_timeout_;

    long status = 0;
    std::string raw;
    Completion out;
    std::optional<std::string> stream_error;
    SseReader sse([&](std::string_view data) {
        if (data == "[DONE]") return true;
        stream_error = read_stream_event(data, out);
        return !stream_error;
    });
    http::StreamHandlers handlers{
        .on_start = [&](long s, std::optional<std::uint64_t>) {
            status = s;
            return true;
        },
        .on_data = [&](std::string_view chunk) {
            if (raw.size() + chunk.size() > kMaxReplyBytes) return false;
            raw.append(chunk);
            if (status >= 200 && status <= 299) return sse.feed(chunk);
            return true;
        }};
    auto response = http::send_streaming(call.request, handlers);
    if (stream_error) return fail(redact_secret(*stream_error, api_key_));
    if (!response) return fail(redact_secret(response.error().error.render(), api_key_));
    if (response->status < 200 || response->status > 299) return fail(failure_text(response->status, raw));
    sse.finish();
    if (stream_error) return fail(redact_secret(*stream_error, api_key_));
    if (!sse.saw_event()) {
        auto whole = llm_read_whole(raw);
        if (!whole) return fail(redact_secret(whole.error().render(), api_key_));
        return whole;
    }
    return out;
}

LlmResult<std::string> LlmClient::run(const AgentProfile& agent, const std::vector<Json>& history, Json user_content) const {
    LlmRequestBody body(agent);
    if (agent.system_message)
        body.append_text(*agent.system_message);
    else if (!agent.system_prompt.empty())
        body.append({{"role", "system"}, {"content", agent.system_prompt}});
    for (const auto& message : history) body.append(message);
    std::string user = R"({"role":"user","content":)";
    if (user_content.is_string())
        append_json_string(user, user_content.get_ref<const std::string&>());
    else
        user += llm_json_text(user_content);
    user += '}';
    body.append_text(user);

    std::size_t tool_turns = 0;
    for (;;) {
        std::string text = body.lend();
        auto completion = complete_body(text);
        body.give_back(std::move(text));
        if (!completion) return fail(completion.error());
        if (completion->tool_calls.empty()) return std::move(completion->content);
        if (agent.tools.empty())
            return fail(fmt::format("the model asked for the tool {}, but none is offered", completion->tool_calls[0].name));
        if (agent.max_turns && ++tool_turns > *agent.max_turns)
            return fail(fmt::format("the model asked for tools after {} turns", *agent.max_turns));

        body.append_text(llm_assistant_message(*completion));

        for (const auto& call : completion->tool_calls) {
            std::string result;
            auto tool = std::find_if(agent.tools.begin(), agent.tools.end(), [&](const Tool& t) { return t.name == call.name; });
            if (tool == agent.tools.end()) {
                result = fmt::format("error: there is no tool named {}", call.name);
            } else {
                result = tool->call(call.arguments);
            }
            std::string message = R"({"role":"tool","tool_call_id":)";
            append_json_string(message, call.id);
            message += R"(,"content":)";
            append_json_string(message, redact_secret(std::move(result), api_key_));
            message += '}';
            body.append_text(message);
        }
    }
}

} // namespace merivane::agent::llm
