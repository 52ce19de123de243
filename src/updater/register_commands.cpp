#include "updater/register_commands.hpp"

#include "commands/command_wrapper.hpp"
#include "commands/rows/system_rows.hpp"
#include "updater/updater.hpp"

namespace merivane::updater {

namespace {

using commands::CommandContext;
using commands::CommandResult;
namespace rows = commands::rows;

constexpr std::string_view kMainWebview = "main";

CommandResult<void> answer(UpdateResult<> result) {
    if (result) return {};
    return std::unexpected(commands::CommandFailure(std::string(update_error_name(result.error()))));
}

std::unexpected<commands::CommandFailure> forbidden() {
    return std::unexpected(commands::CommandFailure(std::string(update_error_name(UpdateError::Forbidden))));
}

} // namespace

void register_commands(commands::CommandRegistry& registry, std::shared_ptr<Updater> updater) {
    registry.add(rows::get_update_state, [updater](const CommandContext& call) -> CommandResult<Json> {
        if (call.webview_label() != kMainWebview) return forbidden();
        return Json::parse(wire::to_text(updater->snapshot()));
    });
    registry.add(rows::check_update, [updater](const CommandContext& call) -> CommandResult<void> {
        if (call.webview_label() != kMainWebview) return forbidden();
        return answer(updater->run_update_check(false));
    });
    registry.add(rows::download_update, [updater](const CommandContext& call) -> CommandResult<void> {
        if (call.webview_label() != kMainWebview) return forbidden();
        return answer(updater->download_update());
    });
    registry.add(rows::cancel_update_download, [updater](const CommandContext& call) -> CommandResult<void> {
        if (call.webview_label() != kMainWebview) return forbidden();
        return answer(updater->cancel_update_download());
    });
    registry.add(rows::apply_update_and_restart, [updater](const CommandContext& call) -> CommandResult<void> {
        if (call.webview_label() != kMainWebview) return forbidden();
        return answer(updater->apply_update_and_restart());
    });
    registry.add(rows::confirm_update_reboot, [updater](const CommandContext& call) -> CommandResult<void> {
        if (call.webview_label() != kMainWebview) return forbidden();
        return answer(updater->confirm_update_reboot());
    });
}

} // namespace merivane::updater
