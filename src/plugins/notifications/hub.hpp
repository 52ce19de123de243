#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/ports/port_members.hpp"
#include "framework/app_handle.hpp"
#include "platform/shell/apps_folder.hpp"
#include "platform/toasts/app_icons.hpp"
#include "platform/toasts/toasts.hpp"
#include "support/json.hpp"
#include "types/notifications/notifications_command_records.hpp"
#include "types/notifications/notifications_events.hpp"

namespace merivane::commands {
class LaunchRoute;
}

namespace merivane::notifications {

struct KindLanes;
namespace image_cache {
struct ImagePruning;
}
namespace os {
struct IconsInFlight;
}

// The active-context cache as the database worker holds it.
struct ActiveContext {
    enum class State { Unknown, NoContext, Context };
    State state = State::Unknown;
    std::string context_id; // State::Context only
};

// What the notification hub needs from the rest of the program, every call set: the hub is made
// with it whole.
struct NotificationsEnvironment {
    static constexpr std::string_view host_name = "NotificationsEnvironment";
    std::function<ActiveContext()> active_context;
    std::function<std::optional<std::string>(const framework::AppHandle&)> signed_in_user;
    std::function<bool()> system_toasts_suppressed;
    std::function<std::int64_t()> now_ms;
    // The application's local data folder; the image cache lives in its "notifications" folder.
    std::function<Result<std::filesystem::path>()> local_data_folder;
    // One read-only statement through the database worker, its parameters as JSON values; the rows
    // as objects keyed by column name. Blocking.
    std::function<Result<std::vector<Json>>(const framework::AppHandle&, std::string sql, std::vector<Json> params)> readonly_query;
    std::string app_id;        // the application user model id and the source key of own kinds
    std::string product_name;  // the source name of own kinds
};
MERIVANE_PORT_MEMBERS(NotificationsEnvironment, active_context, signed_in_user, system_toasts_suppressed, now_ms,
                      local_data_folder, readonly_query, app_id, product_name)

// The process-wide notification hub: the center, the activation state and the templates slot.
// Managed state of the application; each part has its own mutex and none is held while another
// is taken or while events are emitted.
class NotificationHub {
public:
    explicit NotificationHub(NotificationsEnvironment env, std::shared_ptr<commands::LaunchRoute> launch_route);

    ActiveContext active_context() const;
    std::optional<std::string> signed_in_user(const framework::AppHandle& app) const;
    bool system_toasts_suppressed() const;
    std::int64_t now_ms() const;
    const NotificationsEnvironment& environment() const { return env_; }
    commands::LaunchRoute& launch_route() const { return *launch_route_; }
    std::shared_ptr<commands::LaunchRoute> launch_route_slot() const { return launch_route_; }
    // The kinds' worker threads, made with the hub and stopped by stop_kinds.
    KindLanes& kinds() const { return *kinds_; }
    void stop_kinds() const;
    // The system's notification center, the senders' registrations and the Apps folder, made with
    // the hub: what the toasts, the capture and the senders' icons reach.
    const std::shared_ptr<platform::toasts::Toasts>& toasts() const { return toasts_; }
    platform::toasts::AppIcons& app_icons() const { return *app_icons_; }
    platform::shell::AppsFolder& apps_folder() const { return *apps_folder_; }

    struct Entry {
        types::events::NotificationEnvelope envelope;
        bool dismissed = false;
        std::string json; // the envelope as the replies' writer writes it, spliced into the list's reply
    };
    struct Center {
        std::optional<std::string> owner;
        std::unordered_map<std::string, Entry> journal;
        // The journal's entries, oldest first; an entry leaves `order` before it leaves `journal`.
        std::deque<const Entry*> order;
        std::unordered_map<std::string, std::deque<std::string>> pending;
    };
    std::mutex center_mutex;
    Center center;

    std::mutex templates_mutex;
    std::optional<types::args::NotificationTemplates> templates;

    // The capture of the system's notifications: started once, the listener's access asked once.
    std::atomic<bool> capture_started{false};
    std::atomic<bool> listener_access_requested{false};
    // The captured senders whose icons are being drawn (kinds/os/icons.hpp).
    const std::shared_ptr<os::IconsInFlight> icons_in_flight;
    // The image cache's stores and its one prune at a time (image_cache.hpp).
    const std::shared_ptr<image_cache::ImagePruning> image_pruning;

private:
    NotificationsEnvironment env_;
    std::shared_ptr<commands::LaunchRoute> launch_route_;
    std::shared_ptr<KindLanes> kinds_;
    std::shared_ptr<platform::toasts::Toasts> toasts_ = std::make_shared<platform::toasts::Toasts>();
    std::shared_ptr<platform::toasts::AppIcons> app_icons_ = std::make_shared<platform::toasts::AppIcons>();
    std::shared_ptr<platform::shell::AppsFolder> apps_folder_ = std::make_shared<platform::shell::AppsFolder>();
};

// A hub to be managed by the application. `launch_route` is the slot whose take is the command
// take_launch_notification_route (none: a slot of its own).
std::shared_ptr<NotificationHub> notification_hub_new(NotificationsEnvironment env, std::shared_ptr<commands::LaunchRoute> launch_route);
// Clicked toasts of the desktop's notification server activate their routes in `app` (until the
// hub's toasts are told otherwise, as the stop does).
void connect_toast_activation(const framework::AppHandle& app, const NotificationHub& hub);
// Creates the hub and manages it in `app`; the application's stop stops its kinds' threads.
std::shared_ptr<NotificationHub> install_hub(const framework::AppHandle& app, NotificationsEnvironment env,
                                             std::shared_ptr<commands::LaunchRoute> launch_route);

// The hub of `app`, or null (logged) before install_hub.
std::shared_ptr<NotificationHub> hub_of(const framework::AppHandle& app);

} // namespace merivane::notifications
