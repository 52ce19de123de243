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

using UpdaterSource = std::function<std::shared_ptr<Updater>()>;

void register_with(commands::CommandRegistry& registry, UpdaterSource source) {
    // A call before set-up meets no updater: disabled and idle.
    auto with = [source](auto&& op) -> CommandResult<void> {
        auto updater = source();
        if (!updater) return answer(std::unexpected(UpdateError::Unavailable));
        return answer(op(*updater));
    };
    registry.add(rows::get_update_state, [source](const CommandContext& call) -> CommandResult<Json> {
        if (call.webview_label() != kMainWebview) return forbidden();
        auto updater = source();
        return Json::parse(wire::to_text(updater ? updater->snapshot() : AppUpdateState{}));
    });
    registry.add(rows::check_update, [with](const CommandContext& call) -> CommandResult<void> {
        if (call.webview_label() != kMainWebview) return forbidden();
        return with([](Updater& u) { return u.run_update_check(false); });
    });
    registry.add(rows::download_update, [with](const CommandContext& call) -> CommandResult<void> {
        if (call.webview_label() != kMainWebview) return forbidden();
        return with([](Updater& u) { return u.download_update(); });
    });
    registry.add(rows::cancel_update_download, [with](const CommandContext& call) -> CommandResult<void> {
        if (call.webview_label() != kMainWebview) return forbidden();
        return with([](Updater& u) { return u.cancel_update_download(); });
    });
    registry.add(rows::apply_update_and_restart, [with](const CommandContext& call) -> CommandResult<void> {
        if (call.webview_label() != kMainWebview) return forbidden();
        return with([](Updater& u) { return u.apply_update_and_restart(); });
    });
    registry.add(rows::confirm_update_reboot, [with](const CommandContext& call) -> CommandResult<void> {
        if (call.webview_label() != kMainWebview) return forbidden();
        return with([](Updater& u) { return u.confirm_update_reboot(); });
    });
}

} // namespace

void register_commands(commands::CommandRegistry& registry) { register_with(registry, process_updater); }

void register_commands(commands::CommandRegistry& registry, std::shared_ptr<Updater> updater) {
    register_with(registry, [updater] { return updater; });
}

} // namespace merivane::updater
