#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/json/wire.hpp"

// What page scripts post through the page bridge: the envelope of every message and, on the
// messenger tab's channel "telegram", its events with their notification and agent records; the
// small records the notification hub reads out of a messenger notification. Read only.
namespace merivane::types {

// {"channel": text, "payload": any JSON (null when absent)}, or [channel, payload].
struct Envelope {
    std::string channel;
    wire::JsonValue payload;
};

enum class MessengerNotificationKind { Message, Reaction };

struct MessengerNotificationInput {
    std::string key;
    std::string peer_id;
    std::string auth_id;
    MessengerNotificationKind kind = MessengerNotificationKind::Message;
    std::optional<std::int64_t> message_id;
    wire::JsonValue notification;
};

struct MessengerNotificationsDeleted {
    std::string peer_id;
    std::string auth_id;
    std::vector<std::int64_t> message_ids;
};

// Declared with the account first, unlike the two records above.
struct MessengerUnreadReactions {
    std::string auth_id;
    std::string peer_id;
    std::int64_t message_id = 0;
    std::vector<std::string> notification_keys;
};

struct TelegramAgentResponse {
    std::string request_id;
    std::string status;
    wire::JsonValue data;
    std::optional<std::string> error;
};

// The 22 events of the messenger page: unit variants carry nothing, most carry any JSON, five
// carry notification records and one the agent's answer.
struct TelegramEvent
    : std::variant<std::monostate, wire::JsonValue, wire::JsonValue, wire::JsonValue, wire::JsonValue,
                   wire::JsonValue, wire::JsonValue, std::monostate, std::monostate, wire::JsonValue,
                   wire::JsonValue, wire::JsonValue, wire::JsonValue, wire::JsonValue, wire::JsonValue,
                   MessengerNotificationInput, MessengerNotificationInput, MessengerNotificationsDeleted,
                   MessengerNotificationsDeleted, MessengerUnreadReactions, std::monostate, TelegramAgentResponse> {
    using variant::variant;
    enum Index : std::size_t {
        Ready, ResponseMe, ResponseAllChats, ResponseChats, ResponseAvatar, UpdateMe, UpdateSelectChat,
        UpdateSignedIn, UpdateSignedOut, UpdateUserStatus, UpdateTypingStatus, UpdateChats, UpdateChatsRemoved,
        UpdateAvatar, UpdateConnection, UpdateNotification, UpdateNotificationEdited, UpdateNotificationsCancelled,
        UpdateNotificationsDeleted, UpdateUnreadReactions, UpdateReset, AgentResponse
    };
};

// The wire name of an event's variant ("updateConnection").
std::string_view telegram_event_name(std::size_t index);

// The body records of a messenger notification, as the hub reads them.
struct NotificationChat {
    std::optional<std::string> title;
    std::optional<std::string> chat_type;
};
struct DisplayBody {
    std::optional<std::string> text;
};
struct ReactionNotification {
    std::optional<std::string> emoji;
};
struct Attribution {
    std::optional<std::string> sender;
    bool is_action = false;
};
struct MessageNotification {
    DisplayBody display_body;
};

} // namespace merivane::types

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::notifications::kinds::messenger", Rename::CamelCase);
MERIVANE_DESCRIBE(types::Envelope) {
    static constexpr auto rename = Rename::None;
    static constexpr std::string_view module = "plugins::browser::scripts::channel";
    static constexpr auto fields = wire::fields(required("channel", &T::channel), defaulted("payload", &T::payload));
};
MERIVANE_DESCRIBE(types::MessengerNotificationKind) {
    static constexpr int line = 101;
    static constexpr auto rename = Rename::LowerCase;
    static constexpr auto variants =
        wire::variants(unit("Message", E::Message), unit("Reaction", E::Reaction));
};
MERIVANE_DESCRIBE(types::MessengerNotificationInput) {
    static constexpr int line = 107;
    static constexpr auto fields = wire::fields(required("key", &T::key), required("peer_id", &T::peer_id),
                                                required("auth_id", &T::auth_id), required("kind", &T::kind),
                                                optional("message_id", &T::message_id),
                                                required("notification", &T::notification));
};
MERIVANE_DESCRIBE(types::MessengerNotificationsDeleted) {
    static constexpr auto fields = wire::fields(required("peer_id", &T::peer_id), required("auth_id", &T::auth_id),
                                                required("message_ids", &T::message_ids));
};
MERIVANE_DESCRIBE(types::MessengerUnreadReactions) {
    static constexpr int line = 121;
    static constexpr auto fields = wire::fields(required("auth_id", &T::auth_id), required("peer_id", &T::peer_id),
                                                required("message_id", &T::message_id),
                                                required("notification_keys", &T::notification_keys));
};
MERIVANE_DESCRIBE(types::TelegramAgentResponse) {
    static constexpr int line = 128;
    static constexpr std::string_view module = "plugins::browser::scripts::telegram";
    static constexpr auto fields = wire::fields(required("request_id", &T::request_id), required("status", &T::status),
                                                defaulted("data", &T::data), defaulted("error", &T::error));
};
MERIVANE_DESCRIBE(types::TelegramEvent) {
    static constexpr int line = 134;
    static constexpr std::string_view module = "plugins::browser::scripts::telegram";
    static constexpr auto encoding = adjacently_tagged("event", "data");
    static constexpr auto variants = wire::variants(
        unit_variant<0>("Ready"), newtype_variant<1>("ResponseMe"), newtype_variant<2>("ResponseAllChats"),
        newtype_variant<3>("ResponseChats"), newtype_variant<4>("ResponseAvatar"), newtype_variant<5>("UpdateMe"),
        newtype_variant<6>("UpdateSelectChat"), unit_variant<7>("UpdateSignedIn"), unit_variant<8>("UpdateSignedOut"),
        newtype_variant<9>("UpdateUserStatus"), newtype_variant<10>("UpdateTypingStatus"),
        newtype_variant<11>("UpdateChats"), newtype_variant<12>("UpdateChatsRemoved"),
        newtype_variant<13>("UpdateAvatar"), newtype_variant<14>("UpdateConnection"),
        newtype_variant<15>("UpdateNotification"), newtype_variant<16>("UpdateNotificationEdited"),
        newtype_variant<17>("UpdateNotificationsCancelled"), newtype_variant<18>("UpdateNotificationsDeleted"),
        newtype_variant<19>("UpdateUnreadReactions"), unit_variant<20>("UpdateReset"),
        newtype_variant<21>("AgentResponse"));
};
MERIVANE_DESCRIBE_AS(types::NotificationChat, "Chat") {
    static constexpr int line = 150;
    static constexpr auto fields = wire::fields(optional("title", &T::title), optional("chat_type", &T::chat_type));
};
MERIVANE_DESCRIBE(types::DisplayBody) {
    static constexpr int line = 155;
    static constexpr auto rename = Rename::None;
    static constexpr auto fields = wire::fields(optional("text", &T::text));
};
MERIVANE_DESCRIBE(types::ReactionNotification) {
    static constexpr int line = 159;
    static constexpr auto rename = Rename::None;
    static constexpr auto fields = wire::fields(optional("emoji", &T::emoji));
};
MERIVANE_DESCRIBE(types::Attribution) {
    static constexpr int line = 163;
    static constexpr auto fields = wire::fields(defaulted("sender", &T::sender), defaulted("is_action", &T::is_action));
};
MERIVANE_DESCRIBE(types::MessageNotification) {
    static constexpr int line = 168;
    static constexpr auto fields = wire::fields(required("display_body", &T::display_body));
};

} // namespace merivane::wire
