#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "plugins/agent/bridge/agent_bridge.hpp"
#include "plugins/agent/tools/page_extraction.hpp"
#include "support/json.hpp"

namespace merivane::agent {

inline constexpr std::string_view kTelegramTabId = "telegram";

// One page request to the messenger tab: its name ("agentListChats", ...) and its arguments
// without the request id, keys in the order the page reads them.
struct TelegramAgentRequest {
    std::string name;
    Json args = Json::object();
};

struct TelegramScript {
    std::string text;
    std::string address;
};
// "(() => globalThis.guardedRequest({...}))();" at "telegram://request/<name>"; U+2028 and
// U+2029 escaped so the JSON stays a script. Fails on a payload that cannot be written.
Result<TelegramScript> telegram_bridge_script(std::string_view request_name, const Json& args);

// Sends the request to the messenger tab under a new pending id and waits for the page's answer
// (the bridge's messenger limit, 30 s): the page's data, or the failure text. Blocking.
Result<Json> agent_bridge_request_telegram(const std::shared_ptr<AgentBridge>& bridge,
                                                               const std::shared_ptr<AgentPageBrowser>& browser,
                                                               TelegramAgentRequest request);

} // namespace merivane::agent
