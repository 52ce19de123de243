#include "plugins/notifications/kinds/messenger.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "plugins/notifications/center.hpp"
#include "plugins/notifications/hub.hpp"
#include "plugins/notifications/kinds/kind_text.hpp"
#include "plugins/notifications/kinds/kind_lanes.hpp"
#include "plugins/notifications/templates.hpp"
#include "support/json/json_value.hpp"
#include "support/log.hpp"

namespace merivane::notifications::messenger {
namespace ev = types::events;
using wire::JsonValue;

namespace {

constexpr std::string_view kMessengerTargetQuery =
    "SELECT mac.context_id::text AS context_id,\n"
    "            mc.id::text AS chat_db_key,\n"
    "            mc.data AS chat,\n"
    "            ic.url AS avatar_url\n"
    "     FROM messenger_added_chat mac\n"
    "     INNER JOIN messenger_chat mc ON mc.id = mac.chat_ref\n"
    "     INNER JOIN context c ON c.id = mac.context_id\n"
    "     INNER JOIN app_state state ON state.id = 1\n"
    "     LEFT JOIN image_cache ic ON ic.kind = 'messenger-avatar' AND ic.ref = mc.id::text\n"
    "     WHERE mc.messenger = $1::messenger_variant\n"
    "       AND mc.auth_id = $2\n"
    "       AND mc.chat_id = $3\n"
    "       AND mac.deleted = false\n"
    "       AND mc.deleted = false\n"
    "       AND c.deleted = false\n"
    "       AND c.user_id IS NOT DISTINCT FROM state.last_authenticated_user_id\n"
    "     ORDER BY (mac.context_id IS NOT DISTINCT FROM state.active_context_id) DESC,\n"
    "              mac.context_id\n"
    "     LIMIT 1";
constexpr std::string_view kParseWarning = "[parse] unexpected payload shape: {}";
constexpr std::string_view kGroupChatType = "group";
constexpr std::string_view kChannelChatType = "channel";

// A member read as the page's records declare it: absent or null is none, a text is kept,
// anything else is refused in the wire readers' words.
Result<std::optional<std::string>> messenger_optional_text(const JsonValue& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return fail(fmt::format("invalid type: {}, expected a string", wire::describe_found(*it)));
    return std::optional<std::string>{it->get<std::string>()};
}

Result<> messenger_expect_struct(const JsonValue& value, std::string_view name) {
    if (value.is_object()) return {};
    return fail(fmt::format("invalid type: {}, expected struct {}", wire::describe_found(value), name));
}

struct MessengerChatShape {
    std::optional<std::string> title;
    std::optional<std::string> chat_type;
};

Result<MessengerChatShape> messenger_read_chat(const JsonValue& chat) {
    if (chat.is_array()) {
        if (chat.size() != 2) return fail(fmt::format("invalid length {}, expected struct Chat with 2 elements", chat.size()));
        JsonValue as_object{{"title", chat[0]}, {"chatType", chat[1]}};
        return messenger_read_chat(as_object);
    }
    TRY(messenger_expect_struct(chat, "Chat"));
    MessengerChatShape shape;
    shape.title = TRY(messenger_optional_text(chat, "title"));
    shape.chat_type = TRY(messenger_optional_text(chat, "chatType"));
    return shape;
}

Result<std::optional<std::string>> messenger_display_text(const JsonValue& notification) {
    TRY(messenger_expect_struct(notification, "MessageNotification"));
    auto body = notification.find("displayBody");
    if (body == notification.end()) return fail("missing field `displayBody`");
    TRY(messenger_expect_struct(*body, "DisplayBody"));
    return messenger_optional_text(*body, "text");
}

Result<std::optional<std::string>> messenger_reaction_emoji(const JsonValue& notification) {
    TRY(messenger_expect_struct(notification, "ReactionNotification"));
    return messenger_optional_text(notification, "emoji");
}

struct MessengerAttribution {
    std::optional<std::string> sender;
    bool is_action = false;
};

Result<MessengerAttribution> messenger_attribution(const JsonValue& notification) {
    TRY(messenger_expect_struct(notification, "Attribution"));
    MessengerAttribution a;
    a.sender = TRY(messenger_optional_text(notification, "sender"));
    if (auto it = notification.find("isAction"); it != notification.end()) {
        if (!it->is_boolean()) return fail(fmt::format("invalid type: {}, expected a boolean", wire::describe_found(*it)));
        a.is_action = it->get<bool>();
    }
    return a;
}

std::string messenger_body(const framework::AppHandle& app, const MessengerNotificationInput& input) {
    if (input.kind == MessengerNotificationKind::Message) {
        auto text = messenger_display_text(input.notification);
        if (!text) {
            log::warn(fmt::runtime(kParseWarning), text.error().render());
            return {};
        }
        return text->value_or("");
    }
    std::optional<std::string> emoji;
    if (auto read = messenger_reaction_emoji(input.notification); !read) log::warn(fmt::runtime(kParseWarning), read.error().render());
    else emoji = non_blank_text_of(*read);
    auto templates = read_messenger_templates(app);
    if (!templates) {
        log::warn("[reaction_text] localized templates are not set yet; falling back to the emoji");
        return emoji.value_or("");
    }
    return emoji ? templates->reaction_generic + " " + *emoji : templates->reaction_generic;
}

} // namespace

std::optional<MessengerTarget> resolve_messenger_target(const framework::AppHandle& app, std::string_view variant,
                                                        const std::string& account_id, const std::string& chat_id) {
    auto hub = hub_of(app);
    if (!hub) return std::nullopt;
    auto rows = hub->environment().readonly_query(app, std::string(kMessengerTargetQuery),
                                                  {Json(std::string(variant)), Json(account_id), Json(chat_id)});
    if (!rows) {
        log::warn("[resolve] failed to resolve target: {}", rows.error().render());
        return std::nullopt;
    }
    if (rows->empty()) return std::nullopt;
    const auto& row = rows->front();
    auto context = row.find("context_id");
    auto key = row.find("chat_db_key");
    auto chat = row.find("chat");
    if (context == row.end() || !context->is_string() || key == row.end() || !key->is_string() || chat == row.end() ||
        !chat->is_object())
        return std::nullopt;
    MessengerTarget target;
    target.context_id = context->get<std::string>();
    target.chat_db_key = key->get<std::string>();
    target.chat = JsonValue::parse(chat->dump());
    target.chat["dbKey"] = target.chat_db_key;
    if (auto avatar = row.find("avatar_url"); avatar != row.end() && avatar->is_string()) target.avatar_url = avatar->get<std::string>();
    return target;
}

ev::NotificationContent messenger_system_text(const framework::AppHandle& app, const MessengerNotificationInput& input,
                                              const MessengerTarget& target) {
    MessengerChatShape chat;
    if (auto read = messenger_read_chat(target.chat); !read) log::warn(fmt::runtime(kParseWarning), read.error().render());
    else chat = std::move(*read);

    std::string body = messenger_body(app, input);
    if (chat.chat_type == kGroupChatType || chat.chat_type == kChannelChatType) {
        auto attribution = messenger_attribution(input.notification);
        if (!attribution) {
            log::warn(fmt::runtime(kParseWarning), attribution.error().render());
        } else if (!attribution->is_action) {
            if (auto sender = non_blank_text_of(attribution->sender)) body = *sender + ": " + body;
        }
    }

    ev::NotificationContent content;
    auto title = non_blank_text_of(chat.title);
    content.source = {target.chat_db_key, title.value_or("")};
    content.title = title;
    content.body = non_blank_text(body);
    content.icon = target.avatar_url;
    return content;
}

ev::NotificationEnvelope build_messenger_envelope(const framework::AppHandle& app, const MessengerNotificationInput& input,
                                                  const MessengerTarget& target) {
    ev::NotificationEnvelope e;
    e.id.value = input.key;
    e.kind = ev::NotificationKind::Messenger;
    e.audience = ev::Audience{ev::AudienceContext{target.context_id}};
    auto hub = hub_of(app);
    e.received_at = hub ? hub->now_ms() : 0;
    e.content = messenger_system_text(app, input, target);
    e.payload = JsonValue{{"avatarUrl", target.avatar_url ? JsonValue(*target.avatar_url) : JsonValue(nullptr)},
                          {"chat", target.chat},
                          {"kind", input.kind == MessengerNotificationKind::Message ? "message" : "reaction"},
                          {"notification", input.notification}};
    e.route = ev::NotificationRoute{target.context_id, ev::RouteTarget{ev::RouteChat{target.chat_db_key}}};
    e.origin = ev::Origin::App;
    e.dedup = ev::Dedup::Once;
    e.deferral = ev::Deferral::Discard;
    return e;
}

std::optional<std::string_view> fifth_key_field(std::string_view key) {
    std::size_t at = 0;
    for (int colon = 0; colon < 4; ++colon) {
        at = key.find(':', at);
        if (at == std::string_view::npos) return std::nullopt;
        ++at;
    }
    auto end = key.find(':', at);
    return key.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

MessengerTracker::MessengerTracker(Resolver resolve) : resolve_(std::move(resolve)) {}

std::optional<MessengerTarget> MessengerTracker::resolve(const framework::AppHandle& app, const std::string& auth_id,
                                                         const std::string& peer_id) {
    if (resolve_) return resolve_(app, auth_id, peer_id);
    return resolve_messenger_target(app, kTelegramVariant, auth_id, peer_id);
}

void MessengerTracker::handle(const framework::AppHandle& app, const MessengerEvent& event) {
    lane_.assert_on_owner_or_bind("MessengerTracker::handle");
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, UpdateNotification>) on_new(app, e.input);
            else if constexpr (std::is_same_v<E, UpdateNotificationEdited>) on_edited(app, e.input);
            else if constexpr (std::is_same_v<E, UpdateUnreadReactions>) on_unread_reactions(app, e.reactions);
            else if constexpr (std::is_same_v<E, UpdateNotificationsCancelled>) on_removed(app, e.deleted, false);
            else on_removed(app, e.deleted, true);
        },
        event);
}

void MessengerTracker::on_new(const framework::AppHandle& app, const MessengerNotificationInput& input) {
    if (notification_center_contains(app, input.key)) return;
    auto target = resolve(app, input.auth_id, input.peer_id);
    if (!target) return;
    if (center::publish(app, build_messenger_envelope(app, input, *target)) != PublishOutcome::Published) return;
    if (input.kind == MessengerNotificationKind::Reaction) {
        auto& reactions = chats_[{input.auth_id, input.peer_id}].reactions;
        reactions.emplace_back(input.message_id.value_or(0), input.key);
        while (reactions.size() > kTrackedReactions) reactions.pop_front();
        return;
    }
    if (!input.message_id) return;
    auto& messages = chats_[{input.auth_id, input.peer_id}].messages;
    messages.insert_or_assign(*input.message_id, std::make_pair(input.key, input.notification));
    while (messages.size() > kTrackedMessages) messages.erase(messages.begin());
}

void MessengerTracker::on_edited(const framework::AppHandle& app, const MessengerNotificationInput& input) {
    if (input.kind == MessengerNotificationKind::Reaction || !input.message_id) return;
    auto chat = chats_.find({input.auth_id, input.peer_id});
    if (chat == chats_.end()) return;
    auto entry = chat->second.messages.find(*input.message_id);
    if (entry == chat->second.messages.end() || entry->second.first != input.key || entry->second.second == input.notification) return;
    entry->second.second = input.notification;
    auto target = resolve(app, input.auth_id, input.peer_id);
    if (!target) return;
    notification_center_update_in_place(app, build_messenger_envelope(app, input, *target));
}

void MessengerTracker::on_unread_reactions(const framework::AppHandle& app, const MessengerUnreadReactions& event) {
    const std::pair<std::string, std::string> id{event.auth_id, event.peer_id};
    auto chat = chats_.find(id);
    if (chat == chats_.end()) return;
    const std::set<std::string, std::less<>> unread(event.notification_keys.begin(), event.notification_keys.end());
    std::set<std::string, std::less<>> fifths;
    for (const auto& key : event.notification_keys)
        if (auto field = fifth_key_field(key)) fifths.emplace(*field);
    std::vector<std::string> dismissed;
    std::deque<std::pair<std::int64_t, std::string>> kept;
    for (auto& entry : chat->second.reactions) {
        bool stays = true;
        if (entry.first == event.message_id) {
            if (unread.empty()) stays = false;
            else if (!unread.contains(entry.second)) {
                auto field = fifth_key_field(entry.second);
                stays = !(field && fifths.contains(*field));
            }
        }
        if (stays) kept.push_back(std::move(entry));
        else dismissed.push_back(std::move(entry.second));
    }
    chat->second.reactions = std::move(kept);
    forget_if_empty(id);
    if (!dismissed.empty()) notification_center_dismiss(app, dismissed);
}

void MessengerTracker::on_removed(const framework::AppHandle& app, const MessengerNotificationsDeleted& event, bool with_reactions) {
    const std::pair<std::string, std::string> id{event.auth_id, event.peer_id};
    auto chat = chats_.find(id);
    if (chat == chats_.end()) return;
    std::vector<std::string> keys;
    for (auto message_id : event.message_ids) {
        if (auto entry = chat->second.messages.find(message_id); entry != chat->second.messages.end()) {
            keys.push_back(std::move(entry->second.first));
            chat->second.messages.erase(entry);
        }
    }
    if (with_reactions) {
        const std::set<std::int64_t> deleted(event.message_ids.begin(), event.message_ids.end());
        std::deque<std::pair<std::int64_t, std::string>> kept;
        for (auto& entry : chat->second.reactions) {
            if (deleted.contains(entry.first)) keys.push_back(std::move(entry.second));
            else kept.push_back(std::move(entry));
        }
        chat->second.reactions = std::move(kept);
    }
    forget_if_empty(id);
    if (!keys.empty()) notification_center_dismiss(app, keys);
}

void MessengerTracker::forget_if_empty(const std::pair<std::string, std::string>& chat) {
    auto it = chats_.find(chat);
    if (it != chats_.end() && it->second.reactions.empty() && it->second.messages.empty()) chats_.erase(it);
}

void enqueue_messenger_notification(const framework::AppHandle& app, MessengerEvent event) {
    auto hub = hub_of(app);
    if (!hub) return;
    auto& kinds = hub->kinds();
    auto task = [&tracker = kinds.messenger_tracker, app, event = std::move(event)] { tracker.handle(app, event); };
    if (!kinds.messenger.send(std::move(task))) log::warn("[enqueue] notification worker stopped");
}

} // namespace merivane::notifications::messenger
