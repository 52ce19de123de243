#include "plugins/notifications/register_commands.hpp"

#include <spdlog/spdlog.h>

#include "commands/command_wrapper.hpp"
#include "commands/rows/system_rows.hpp"
#include "plugins/notifications/center.hpp"
#include "plugins/notifications/templates.hpp"

namespace merivane::notifications {

void register_commands(commands::CommandRegistry& registry) {
    using commands::CommandContext;
    using commands::CommandResult;
    namespace rows = commands::rows;
    registry.add(rows::list_notifications, [](const CommandContext& ctx) -> CommandResult<std::vector<types::events::NotificationEnvelope>> {
        return list_notifications(ctx.app());
    });
    registry.add(rows::dismiss_notifications, [](const CommandContext& ctx, std::vector<std::string> ids) -> CommandResult<void> {
        auto count = notification_center_dismiss(ctx.app(), ids);
        spdlog::debug("[dismiss_notifications] dismissed {} of {} requested", count, ids.size());
        return {};
    });
    registry.add(rows::set_notification_templates,
                 [](const CommandContext& ctx, types::args::NotificationTemplates templates) -> CommandResult<void> {
                     set_notification_templates(ctx.app(), std::move(templates));
                     return {};
                 });
}

} // namespace merivane::notifications
