#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/thread_checker.hpp"
#include "types/notifications/messenger_records.hpp"
#include "types/notifications/notifications_events.hpp"

// The messenger tab's notifications: each new message or reaction of a chat that the user added
// to a context becomes a notification of that context; edits, cancellations, deletions and read
// reactions update or withdraw what was published. One worker handles them in arrival order.
namespace merivane::notifications::messenger {

inline constexpr std::string_view kTelegramVariant = "Telegram";
inline constexpr std::size_t kTrackedReactions = 64;
inline constexpr std::size_t kTrackedMessages = 128;

// The messenger page's notification records, as the page bridge reads them.
using MessengerNotificationKind = types::MessengerNotificationKind;
using MessengerNotificationInput = types::MessengerNotificationInput;
using MessengerUnreadReactions = types::MessengerUnreadReactions;
using MessengerNotificationsDeleted = types::MessengerNotificationsDeleted;

// The five messages of the messenger tab that come here.
struct UpdateNotification {
    MessengerNotificationInput input;
};
struct UpdateNotificationEdited {
    MessengerNotificationInput input;
};
struct UpdateUnreadReactions {
    MessengerUnreadReactions reactions;
};
struct UpdateNotificationsCancelled {
    MessengerNotificationsDeleted deleted;
};
struct UpdateNotificationsDeleted {
    MessengerNotificationsDeleted deleted;
};
using MessengerEvent = std::variant<UpdateNotification, UpdateNotificationEdited, UpdateUnreadReactions,
                                    UpdateNotificationsCancelled, UpdateNotificationsDeleted>;

// The workspace chat a notification belongs to.
struct MessengerTarget {
    std::string context_id;
    std::string chat_db_key;
    std::optional<std::string> avatar_url;
    wire::JsonValue chat; // the stored chat with "dbKey" set
};

// Among the signed-in user's contexts to which the chat was added: the active one, else the
// smallest id. None for no such chat or before the database is ready. Blocking.
std::optional<MessengerTarget> resolve_messenger_target(const framework::AppHandle& app, std::string_view variant,
                                                        const std::string& account_id, const std::string& chat_id);

types::events::NotificationContent messenger_system_text(const framework::AppHandle& app, const MessengerNotificationInput& input,
                                                         const MessengerTarget& target);
types::events::NotificationEnvelope build_messenger_envelope(const framework::AppHandle& app, const MessengerNotificationInput& input,
                                                             const MessengerTarget& target);

// The fifth ':'-separated field of a key: between the fourth colon and the fifth (or the end).
std::optional<std::string_view> fifth_key_field(std::string_view key);

// The worker's memory of what it published, per (account, chat); owned by one thread.
class MessengerTracker {
public:
    using Resolver = std::function<std::optional<MessengerTarget>(const framework::AppHandle&, const std::string& auth_id,
                                                                  const std::string& peer_id)>;
    // `resolve` empty: resolve_messenger_target with the variant "Telegram".
    explicit MessengerTracker(Resolver resolve = {});

    void handle(const framework::AppHandle& app, const MessengerEvent& event);

    struct TrackedChat {
        std::deque<std::pair<std::int64_t, std::string>> reactions;
        std::map<std::int64_t, std::pair<std::string, wire::JsonValue>> messages;
    };
    const std::map<std::pair<std::string, std::string>, TrackedChat>& chats() const { return chats_; }

private:
    void on_new(const framework::AppHandle& app, const MessengerNotificationInput& input);
    void on_edited(const framework::AppHandle& app, const MessengerNotificationInput& input);
    void on_unread_reactions(const framework::AppHandle& app, const MessengerUnreadReactions& event);
    void on_removed(const framework::AppHandle& app, const MessengerNotificationsDeleted& event, bool with_reactions);
    std::optional<MessengerTarget> resolve(const framework::AppHandle& app, const std::string& auth_id, const std::string& peer_id);
    void forget_if_empty(const std::pair<std::string, std::string>& chat);

    Resolver resolve_;
    std::map<std::pair<std::string, std::string>, TrackedChat> chats_;
    framework::ThreadChecker lane_; // the owning thread, bound by the first event
};

// Queues one event for the messenger notification worker (started on the first call). Never
// blocks; any thread.
void enqueue_messenger_notification(const framework::AppHandle& app, MessengerEvent event);

} // namespace merivane::notifications::messenger
