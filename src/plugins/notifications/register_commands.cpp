/*
 * Connects notifications to the rest of the application. register_commands attaches the handlers
 * of the page commands, while install builds the hub at start, ends its work at stop and offers
 * the operations that other parts call through ports. The hub does not know the ports themselves:
 * install wraps them in the callbacks of NotificationsEnvironment. In the other direction, the
 * port functions convert the callers' types into those of the agent, messenger, import and web
 * kinds before passing them on.
 */
#include "plugins/notifications/register_commands.hpp"

#include <algorithm>
#include <chrono>

#include "commands/command_wrapper.hpp"
#include "commands/ports/account_ports.hpp"
#include "commands/ports/agent_ports.hpp"
#include "commands/ports/notification_ports.hpp"
#include "commands/ports/shell_ports.hpp"
#include "generated/app_config.hpp"
#include "plugins/notifications/hub.hpp"
#include "plugins/notifications/kinds/agent.hpp"
#include "plugins/notifications/kinds/app_kinds.hpp"
#include "plugins/notifications/kinds/cef.hpp"
#include "plugins/notifications/kinds/messenger.hpp"
#include "plugins/notifications/system_toast.hpp"
#include "plugins/notifications/notifications_rows.hpp"
#include "plugins/notifications/center.hpp"
#include "plugins/notifications/templates.hpp"
#include "support/log.hpp"

namespace merivane::notifications {

void register_commands(commands::CommandRegistry& registry) {
    using commands::CommandContext;
    using commands::CommandResult;
    namespace rows = commands::rows;
    using Envelopes = std::vector<types::events::NotificationEnvelope>;
    registry.add(rows::list_notifications, [](const CommandContext& ctx) -> CommandResult<Envelopes> {
        // The journal keeps each envelope's text: the reply is spliced from them, not written anew.
        ctx.defer<Envelopes>().finish_written(list_notifications_text(ctx.app()));
        // The reply has already been handed to the deferred call above; this empty list only
        // satisfies the handler's return type.
        return Envelopes{};
    });
    registry.add(rows::dismiss_notifications, [](const CommandContext& ctx, std::vector<std::string> ids) -> CommandResult<void> {
        // Passed without a move because the log line below still reads the number of requested
        // ids.
        auto count = notification_center_dismiss(ctx.app(), ids);
        log::debug("[dismiss_notifications] dismissed {} of {} requested", count, ids.size());
        return {};
    });
    registry.add(rows::set_notification_templates,
                 [](const CommandContext& ctx, types::args::NotificationTemplates templates) -> CommandResult<void> {
                     set_notification_templates(ctx.app(), std::move(templates));
                     return {};
                 });
}

// Runs once while the application is being put together. The closures registered here run later,
// so they capture the port handles by value and never refer to this function's locals.
void install(commands::Install& in) {
    namespace ports = commands::ports;
    auto route = in.use<ports::LaunchRouteSlot>();
    auto cache = in.use<ports::ActiveContextCache>();
    auto session = in.use<ports::SessionUser>();
    auto folders = in.use<ports::ShellFolders>();
    auto database = in.use<ports::ReadonlyDatabase>();
    auto suppression = in.use<ports::ToastSuppression>();
    // The hub is created at start, not during install. Its callbacks ask the ports anew on each
    // call, so a changed context, user or suppression state is seen without rebuilding the hub.
    in.state_at_start<NotificationHub>([route, cache, session, folders, database, suppression](framework::AppHandle& app) {
        NotificationsEnvironment env;
        env.active_context = [cache] {
            // Read once, so that the kind and the context id come from the same answer.
            auto now = cache->current();
            using State = ActiveContext::State;
            // Unknown and none stay separate states: the first says the active context is not
            // known, the second that there is none. The id is filled in for a real context and
            // left empty otherwise.
            switch (now.kind) {
            case ports::ActiveContextNow::Kind::unknown: return ActiveContext{State::Unknown, {}};
            case ports::ActiveContextNow::Kind::none: return ActiveContext{State::NoContext, {}};
            case ports::ActiveContextNow::Kind::context: break;
            }
            return ActiveContext{State::Context, now.context_id};
        };
        env.signed_in_user = [session](const framework::AppHandle& app) { return session->user_id(app); };
        env.local_data_folder = [folders] { return folders->local_data_folder(); };
        env.readonly_query = [database](const framework::AppHandle& app, std::string sql, std::vector<Json> params) {
            return database->query(app, std::move(sql), std::move(params));
        };
        env.system_toasts_suppressed = [suppression] { return suppression->suppressed(); };
        // Wall-clock milliseconds since 1970, the same unit as the arrival times of captured
        // notifications; one second after the epoch reads 1000. The clock can be set back, so two
        // calls need not give rising values.
        env.now_ms = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
        env.app_id = std::string(generated::app_identifier);
        env.product_name = std::string(generated::product_name);
        // The environment is moved away here, so its fields have to be set before this line. The
        // route is likewise taken from its slot at start rather than at install.
        auto hub = notification_hub_new(std::move(env), route->route);
        // The hub is passed by reference because it becomes the application's state only once this
        // function has returned it.
        connect_toast_activation(app, *hub);
        return hub;
    });
    // The kinds' threads end before the pools and the database.
    in.on(commands::Sequence::stop, [](framework::AppHandle& app) -> Result<> {
        // Without a hub there is nothing to stop, and stopping still succeeds.
        if (auto hub = app.state<NotificationHub>()) {
            // The activation handler is removed before the kinds are stopped, so it is no longer
            // installed while their threads are ending.
            hub->toasts()->set_activation_handler(nullptr);
            hub->stop_kinds();
        }
        return {};
    });
    notifications::register_commands(in.commands()); // qualified: the commands layer has one too, found by ADL
    // These functions capture nothing and find their state through the application handle passed
    // to each call, so they can be registered before the hub exists.
    in.provide(ports::Notifications{
        .dismiss = [](const framework::AppHandle& app, std::vector<std::string> ids) { notification_center_dismiss(app, ids); },
        .publish_update_available = [](const framework::AppHandle& app, const std::string& version) {
            update_templates(app, version);
        },
        .retain_groups = [](const framework::AppHandle& app, std::vector<std::string> keep) { retain_groups(app, keep); },
        .active_context_changed = [](const framework::AppHandle& app) {
            // The pending notifications are flushed first, so the toast task is started after that
            // call has returned.
            notification_center_flush_pending(app);
            spawn_system_toast_task(app);
        },
        .publish_agent_reply = [](const framework::AppHandle& app, const std::string& chat_id, const std::string& reply) {
            agent::publish_agent_reply(app, chat_id, reply);
        },
        .publish_agent_request = [](const framework::AppHandle& app, const ports::AgentRequestNote& note,
                                    const std::function<bool(const std::string&)>& is_pending) {
            // The braces fill the agent's request by position, so the order of these four values
            // must follow the order of its fields.
            agent::publish_agent_request(app, {note.request_id, note.source_chat_id, note.subject, note.kind}, is_pending);
        },
        .dismiss_agent_request = [](const framework::AppHandle& app, const std::string& request_id) {
            agent::dismiss_agent_request(app, request_id);
        },
        .publish_passwords_import = [](const framework::AppHandle& app, bool failed_outright, std::int32_t imported,
                                       std::int32_t failed) {
            // The counts arrive signed and are stored unsigned. Clamping turns -1 into 0; a bare
            // cast would make it 4294967295.
            passwords_import_publish(app, {.failed = failed_outright,
                                           .imported = static_cast<std::uint32_t>(std::max(imported, 0)),
                                           .rejected = static_cast<std::uint32_t>(std::max(failed, 0))});
        },
        .messenger_event =
            [](const framework::AppHandle& app, const types::TelegramEvent& event) {
                using E = types::TelegramEvent;
                // Each case number is also the index for std::get, so the label and the index
                // inside a case must stay the same, or std::get throws. The event is const and is
                // copied into the queued value.
                switch (event.index()) {
                case E::UpdateNotification:
                    messenger::enqueue_messenger_notification(app, messenger::UpdateNotification{std::get<E::UpdateNotification>(event)});
                    break;
                case E::UpdateNotificationEdited:
                    messenger::enqueue_messenger_notification(
                        app, messenger::UpdateNotificationEdited{std::get<E::UpdateNotificationEdited>(event)});
                    break;
                case E::UpdateUnreadReactions:
                    messenger::enqueue_messenger_notification(app, messenger::UpdateUnreadReactions{std::get<E::UpdateUnreadReactions>(event)});
                    break;
                case E::UpdateNotificationsCancelled:
                    messenger::enqueue_messenger_notification(
                        app, messenger::UpdateNotificationsCancelled{std::get<E::UpdateNotificationsCancelled>(event)});
                    break;
                case E::UpdateNotificationsDeleted:
                    messenger::enqueue_messenger_notification(
                        app, messenger::UpdateNotificationsDeleted{std::get<E::UpdateNotificationsDeleted>(event)});
                    break;
                // Other events of the messenger have no notification to change and are dropped
                // here.
                default: break;
                }
            },
        .web_notification =
            [](const framework::AppHandle& app, const ports::WebNotificationNote& note) {
                cef::CapturedWebNotification captured{.timestamp = note.timestamp_ms, .notification_id = note.id,
                                                      .origin = note.origin, .address = note.navigation_url,
                                                      .title = note.title, .body = note.body};
                // A context id decides first: it gives WebTabContext even when the tab id is
                // absent, which is why the tab id is passed on as an optional. A tab id alone
                // means a messenger tab, and with neither the field keeps its default.
                if (note.context_id) captured.tab = cef::WebTabContext{*note.context_id, note.tab_id};
                else if (note.tab_id) captured.tab = cef::WebTabMessenger{*note.tab_id};
                // Moved into the queue call, so `captured` must be complete, tab included, before
                // this line.
                cef::enqueue_cef_notification(app, std::move(captured));
            }});
}

} // namespace merivane::notifications
