#include "plugins/agent/bridge/telegram_request.hpp"

#include "support/log.hpp"

namespace merivane::agent {

namespace {

constexpr std::string_view kTelegramScriptParseFailure = "Failed to parse input script type";

std::string telegram_escape_line_separators(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "\xE2\x80\xA8") == 0) {
            out += "\\u2028";
            i += 2;
        } else if (text.compare(i, 3, "\xE2\x80\xA9") == 0) {
            out += "\\u2029";
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

Result<TelegramScript> telegram_bridge_script(std::string_view request_name, const Json& args) {
    Json payload = Json::object();
    payload["requestName"] = std::string(request_name);
    payload["args"] = args;
    payload["ensureBridge"] = true;
    std::string json;
    try {
        json = payload.dump();
    } catch (const Json::exception& e) {
        log::warn("telegram::ProbeCall: failed to serialize payload: {}", e.what());
        return fail(std::string(kTelegramScriptParseFailure));
    }
    return TelegramScript{.text = "(() => globalThis.guardedRequest(" + telegram_escape_line_separators(std::move(json)) + "))();",
                          .address = "telegram://request/" + std::string(request_name)};
}

Result<Json> agent_bridge_request_telegram(const std::shared_ptr<AgentBridge>& bridge,
                                                               const std::shared_ptr<AgentPageBrowser>& browser,
                                                               TelegramAgentRequest request) {
    auto [id, receiver] = bridge->register_request();
    Json args = Json::object();
    args["requestId"] = id;
    for (auto it = request.args.begin(); it != request.args.end(); ++it) args[it.key()] = it.value();
    auto script = telegram_bridge_script(request.name, args);
    if (!script) {
        bridge->release(id);
        return fail(Error::wrap("Telegram is unavailable", std::move(script).error()));
    }
    (browser ? browser : no_page_browser())->execute_script_in_tab(std::string(kTelegramTabId), script->text, script->address);
    auto [outcome, reply] = receiver.wait_for(bridge->telegram_timeout());
    bridge->release(id);
    if (outcome == AgentBridgeReceiver::Outcome::timed_out) return fail(std::string("Telegram did not respond within 30 seconds"));
    if (outcome == AgentBridgeReceiver::Outcome::closed) return fail(std::string("Telegram response channel was closed"));
    if (!*reply) return fail(reply->error());
    if (std::holds_alternative<types::AgentFsApprovalResult>(**reply))
        return fail(std::string("Unexpected filesystem approval response for Telegram"));
    if (std::holds_alternative<types::AgentTelegramChatChoiceResult>(**reply))
        return fail(std::string("Unexpected chat choice response for Telegram probe"));
    return std::get<Json>(std::move(**reply));
}

} // namespace merivane::agent
