#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "framework/app_handle.hpp"
#include "types/notifications/notifications_events.hpp"

// The agent's notifications: its reply in a stored chat, and a tool's request waiting for the
// user, both addressed to the chat's context and held until the user is there.
namespace merivane::notifications::agent {

inline constexpr std::string_view kAgentRequestIdPrefix = "agent:request:";
inline constexpr std::string_view kAgentReplyIdPrefix = "agent:reply:";
inline constexpr std::size_t kAgentReplyChars = 280;

// The chat a notification is about.
struct AgentTarget {
    std::string chat_id;
    std::string context_id;
    std::string agent_id;
    std::string agent_name;
    std::optional<std::string> chat_title;
};

// What a bridge request contributes: the subject shown and the ask template's index (file
// search, read, write, copy, move, delete, then the Telegram chat choice).
struct AgentRequestNotice {
    std::string request_id;
    std::string source_chat_id;
    std::string subject;
    std::uint8_t kind = 0;
};

// The chat's context, agent and title for the signed-in user; none for an unknown chat, a chat
// of a deleted context or of another user, or before the database is ready. Blocking.
std::optional<AgentTarget> resolve_agent_target(const framework::AppHandle& app, const std::string& chat_id);

types::events::NotificationContent agent_reply_content(const framework::AppHandle& app, const AgentTarget& target);
types::events::NotificationContent agent_request_content(const framework::AppHandle& app, const AgentTarget& target,
                                                         std::uint8_t kind, const std::string& subject);
types::events::NotificationEnvelope build_agent_reply_envelope(const framework::AppHandle& app, const AgentTarget& target,
                                                               const std::string& reply);
types::events::NotificationEnvelope build_agent_request_envelope(const framework::AppHandle& app, const AgentRequestNotice& notice,
                                                                 const AgentTarget& target);

// After a successful chat turn: the reply's notification, when the chat is found. Blocking.
void publish_agent_reply(const framework::AppHandle& app, const std::string& chat_id, const std::string& reply);
// The request notification task's body: publishes the request's notification when its chat is
// found, then withdraws it when `is_pending` says the request has ended meanwhile. Blocking.
void publish_agent_request(const framework::AppHandle& app, const AgentRequestNotice& notice,
                           const std::function<bool(const std::string& request_id)>& is_pending);
// The end of a bridge request: its notification is withdrawn.
void dismiss_agent_request(const framework::AppHandle& app, const std::string& request_id);

} // namespace merivane::notifications::agent
