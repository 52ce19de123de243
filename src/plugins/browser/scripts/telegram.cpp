#include "plugins/browser/scripts/telegram.hpp"

#include "support/log.hpp"

#include <array>

#include "plugins/browser/scripts/compose.hpp"

namespace merivane::browser::telegram {

namespace {

using types::args::TelegramProbeRequest;
using types::TelegramEvent;

wire::JsonValue chat_ref_json(const TelegramAgentChatRef& ref) {
    return wire::JsonValue{{"chatId", ref.chat_id}, {"authId", ref.auth_id}, {"title", ref.title}};
}
wire::JsonValue chat_refs_json(const std::vector<TelegramAgentChatRef>& refs) {
    auto out = wire::JsonValue::array();
    for (const auto& ref : refs) out.push_back(chat_ref_json(ref));
    return out;
}
wire::JsonValue optional_text(const std::optional<std::string>& text) {
    return text ? wire::JsonValue(*text) : wire::JsonValue(nullptr);
}
std::string_view theme_wire_name(types::TelegramTheme theme) {
    switch (theme) {
    case types::TelegramTheme::Day: return "day";
    case types::TelegramTheme::Night: return "night";
    case types::TelegramTheme::System: return "system";
    }
    return "system";
}

// A reading error names the value it met; a text there may be the user's messages or chats, which
// never go to the log: it is replaced, the rest of the error kept.
std::string redacted_event_error(std::string text) {
    static constexpr std::string_view marker = "string \"";
    static constexpr std::string_view end = "\", expected";
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const auto from = at + marker.size();
        const auto to = text.find(end, from);
        if (to == std::string::npos) {
            text.replace(from, std::string::npos, "(text)\"");
            break;
        }
        text.replace(from, to - from, "(text)");
    }
    return text;
}

} // namespace

ProbeCall telegram_probe_request_encode(const TelegramProbeRequest& request) {
    const auto empty = wire::JsonValue::object();
    switch (request.index()) {
    case TelegramProbeRequest::GetMe: return {"me", empty, true};
    case TelegramProbeRequest::GetAllChats: return {"allChats", empty, true};
    case TelegramProbeRequest::GetChats: {
        const auto& ids = std::get<TelegramProbeRequest::GetChats>(request).ids;
        return {"chats", wire::JsonValue{{"ids", ids}}, true};
    }
    case TelegramProbeRequest::OpenChat:
        return {"openChat", wire::JsonValue{{"peerId", std::get<TelegramProbeRequest::OpenChat>(request).peer_id}}, false};
    case TelegramProbeRequest::GetAvatar:
        return {"avatar", wire::JsonValue{{"peerId", std::get<TelegramProbeRequest::GetAvatar>(request).peer_id}}, true};
    case TelegramProbeRequest::SetTheme:
        return {"theme",
                wire::JsonValue{{"theme", theme_wire_name(std::get<TelegramProbeRequest::SetTheme>(request).theme)}},
                false};
    case TelegramProbeRequest::SetLang:
        return {"lang", wire::JsonValue{{"langCode", std::get<TelegramProbeRequest::SetLang>(request).lang_code}}, false};
    case TelegramProbeRequest::Online: return {"online", empty, false};
    case TelegramProbeRequest::Offline: return {"offline", empty, false};
    case TelegramProbeRequest::SignOut: return {"signOut", empty, true};
    case TelegramProbeRequest::GetConnection: return {"connection", empty, true};
    case TelegramProbeRequest::Reconnect: return {"reconnect", empty, false};
    }
    return {"me", empty, true};
}

ProbeCall telegram_agent_request_encode(const TelegramAgentRequest& request) {
    return std::visit(
        [](const auto& r) -> ProbeCall {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, AgentListChats>)
                return {"agentListChats", {{"requestId", r.request_id}, {"chats", chat_refs_json(r.chats)}}, true};
            else if constexpr (std::is_same_v<R, AgentListUnreadChats>)
                return {"agentListUnreadChats", {{"requestId", r.request_id}, {"chats", chat_refs_json(r.chats)}}, true};
            else if constexpr (std::is_same_v<R, AgentChatMessages>)
                return {"agentChatMessages",
                        {{"requestId", r.request_id}, {"chat", chat_ref_json(r.chat)}, {"since", r.since},
                         {"cursor", optional_text(r.cursor)}},
                        true};
            else
                return {"agentUnreadMessages",
                        {{"requestId", r.request_id}, {"chats", chat_refs_json(r.chats)}, {"cursor", optional_text(r.cursor)}},
                        true};
        },
        request);
}

std::optional<BridgeScript> telegram_bridge_script(const ProbeCall& call) {
    std::string json;
    try {
        // Keys in this order: requestName, args, ensureBridge.
        json = "{\"requestName\":" + wire::JsonValue(call.request_name).dump() + ",\"args\":" + call.args.dump() +
               ",\"ensureBridge\":" + (call.ensure_bridge ? "true" : "false") + "}";
    } catch (const wire::JsonValue::exception& e) {
        log::warn("telegram::ProbeCall: failed to serialize payload: {}", e.what());
        return std::nullopt;
    }
    // JSON allows U+2028 and U+2029 in strings; older JavaScript ends a line there.
    std::string safe;
    safe.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json.compare(i, 3, "\xE2\x80\xA8") == 0 || json.compare(i, 3, "\xE2\x80\xA9") == 0) {
            safe += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            safe += json[i];
        }
    }
    return BridgeScript{.script = "(() => globalThis.guardedRequest(" + safe + "))();",
                        .label = "telegram://request/" + call.request_name};
}

std::string_view overlay_event_name(std::size_t event_index) {
    static constexpr std::array<std::string_view, 22> names = {
        "telegram://ready",
        "telegram-response://me",
        "telegram-response://all-chats",
        "telegram-response://chats",
        "telegram-response://avatar",
        "telegram-update://me",
        "telegram-update://select-chat",
        "telegram-update://signed-in",
        "telegram-update://signed-out",
        "telegram-update://user-status",
        "telegram-update://typing-status",
        "telegram-update://chats",
        "telegram-update://chats-removed",
        "telegram-update://avatar",
        "telegram-update://connection",
        "", "", "", "", "",
        "telegram-update://reset",
        ""};
    return event_index < names.size() ? names[event_index] : std::string_view{};
}

void handle_page_event(const TelegramSinks& sinks, std::string_view tab_id, const wire::JsonValue& payload) {
    auto event = wire::read<TelegramEvent>(payload);
    if (!event) {
        log::warn("telegram::handle_page_event: tab '{}': malformed event: {}", tab_id,
                  redacted_event_error(event.error().render()));
        return;
    }
    const auto index = event->index();
    switch (index) {
    case TelegramEvent::UpdateNotification:
    case TelegramEvent::UpdateNotificationEdited:
    case TelegramEvent::UpdateNotificationsCancelled:
    case TelegramEvent::UpdateNotificationsDeleted:
    case TelegramEvent::UpdateUnreadReactions:
        sinks.notification(std::move(*event));
        return;
    case TelegramEvent::AgentResponse:
        sinks.agent_response(std::get<TelegramEvent::AgentResponse>(std::move(*event)));
        return;
    default: break;
    }
    // The data goes to the overlay as it came; unit events carry null.
    std::string data = "null";
    std::visit(
        [&data](const auto& content) {
            if constexpr (std::is_same_v<std::decay_t<decltype(content)>, wire::JsonValue>) data = content.dump();
        },
        *event);
    const auto name = overlay_event_name(index);
    if (auto sent = sinks.emit_overlay(name, data); !sent)
        log::warn("telegram::handle_page_event: failed to emit '{}': {}", name, sent.error().render());
}

} // namespace merivane::browser::telegram
