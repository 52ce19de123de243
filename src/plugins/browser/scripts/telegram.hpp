#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/ports/port_members.hpp"
#include "support/json/wire.hpp"
#include "support/result.hpp"
#include "types/args/script_inputs.hpp"
#include "types/notifications/messenger_records.hpp"

// The messenger tab's protocol on the native side: the closed set of requests the program may
// send into the tab (each one fixed call of the page's `guardedRequest`), and the routing of the
// events the page answers with. Nothing else is ever run in the messenger tab.
namespace merivane::browser::telegram {

inline constexpr std::string_view kMessengerTabId = "telegram";
inline constexpr std::string_view kMessengerChannel = "telegram";
inline constexpr std::string_view kOverlayWindow = "messenger-overlay";
inline constexpr std::string_view kScriptUnbuildable = "Failed to parse input script type";

// One chat of the active context for the agent's reads, with the account it belongs to.
struct TelegramAgentChatRef {
    std::string chat_id;
    std::string auth_id;
    std::string title;
};
struct AgentListChats {
    std::string request_id;
    std::vector<TelegramAgentChatRef> chats;
};
struct AgentListUnreadChats {
    std::string request_id;
    std::vector<TelegramAgentChatRef> chats;
};
struct AgentChatMessages {
    std::string request_id;
    TelegramAgentChatRef chat;
    std::int64_t since = 0; // Unix seconds
    std::optional<std::string> cursor;
};
struct AgentUnreadMessages {
    std::string request_id;
    std::vector<TelegramAgentChatRef> chats;
    std::optional<std::string> cursor;
};
using TelegramAgentRequest = std::variant<AgentListChats, AgentListUnreadChats, AgentChatMessages, AgentUnreadMessages>;

// A request in the page's terms.
struct ProbeCall {
    std::string request_name;
    wire::JsonValue args; // an object
    bool ensure_bridge = true;
};

ProbeCall telegram_probe_request_encode(const types::args::TelegramProbeRequest& request);
ProbeCall telegram_agent_request_encode(const TelegramAgentRequest& request);

struct BridgeScript {
    std::string script;
    std::string label; // the script URL: "telegram://request/<name>"
};
// "(() => globalThis.guardedRequest({...}))();" with the call as compact JSON (U+2028 and U+2029
// escaped); nothing when the call cannot be written.
std::optional<BridgeScript> telegram_bridge_script(const ProbeCall& call);

// Where the page's events go; every member is set where the sinks are built.
struct TelegramSinks {
    static constexpr std::string_view host_name = "TelegramSinks";
    // A window event to the overlay window, with the event's data unchanged (text JSON).
    std::function<Result<>(std::string_view event, std::string_view payload_json)> emit_overlay;
    // The five notification events, for the messenger notification worker.
    std::function<void(types::TelegramEvent event)> notification;
    // An agent request's answer, for the agent bridge.
    std::function<void(types::TelegramAgentResponse response)> agent_response;
};
MERIVANE_PORT_MEMBERS(TelegramSinks, emit_overlay, notification, agent_response)

// The overlay's event name of a page event ("telegram-update://connection"); empty for the events
// that go elsewhere.
std::string_view overlay_event_name(std::size_t event_index);

// Routes one event of the messenger page. Main thread (its caller, the page bridge's message
// handling, checks it); never blocks. The tab id is for log lines.
void handle_page_event(const TelegramSinks& sinks, std::string_view tab_id, const wire::JsonValue& payload);

} // namespace merivane::browser::telegram
