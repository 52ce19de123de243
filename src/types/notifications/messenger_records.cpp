#include "types/notifications/messenger_records.hpp"
#include "support/json/codec_instances.hpp"

#include <array>

namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::Envelope, types::MessengerNotificationKind, types::MessengerNotificationInput,
                          types::MessengerNotificationsDeleted, types::MessengerUnreadReactions,
                          types::TelegramAgentResponse, types::TelegramEvent, types::NotificationChat,
                          types::DisplayBody, types::ReactionNotification, types::Attribution,
                          types::MessageNotification)
} // namespace merivane::wire

namespace merivane::types {

std::string_view telegram_event_name(std::size_t index) {
    static constexpr std::array<std::string_view, 22> names = {
        "ready", "responseMe", "responseAllChats", "responseChats", "responseAvatar", "updateMe",
        "updateSelectChat", "updateSignedIn", "updateSignedOut", "updateUserStatus", "updateTypingStatus",
        "updateChats", "updateChatsRemoved", "updateAvatar", "updateConnection", "updateNotification",
        "updateNotificationEdited", "updateNotificationsCancelled", "updateNotificationsDeleted",
        "updateUnreadReactions", "updateReset", "agentResponse"};
    return index < names.size() ? names[index] : std::string_view{};
}

} // namespace merivane::types
