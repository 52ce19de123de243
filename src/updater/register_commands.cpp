#include "updater/register_commands.hpp"

#include "commands/command_wrapper.hpp"
#include "updater/updater_rows.hpp"
#include "framework/runtime.hpp"
#include "updater/updater.hpp"

namespace merivane::updater {

namespace {

using commands::CommandContext;
using commands::CommandResult;
namespace rows = commands::rows;

constexpr std::string_view kMainWebview = "main";

CommandResult<void> answer(UpdateResult<void> result) {
    if (result) return {};
    return fail(std::move(result).error());
}

std::unexpected<commands::CommandFailure> forbidden() { return update_fail(UpdateError::Forbidden); }

// Where the bodies find the updater: at once when set-up has read its start-up state (a null
// updater when it made none), otherwise through `when_ready` once it has.
struct UpdaterSource {
    std::function<std::optional<std::shared_ptr<Updater>>()> ready;
    std::function<void(std::move_only_function<void(std::shared_ptr<Updater>)>)> when_ready;
};

template <class R>
using Operation = std::function<CommandResult<R>(const std::shared_ptr<Updater>&)>;

// Answers `op` over the updater; a call made before the start-up state is read is answered on a
// blocking worker once it is.
template <class R>
CommandResult<R> after_startup_state(const CommandContext& call, const UpdaterSource& source, Operation<R> op) {
    if (auto updater = source.ready()) return op(*updater);
    auto reply = std::make_shared<commands::DeferredReply<R>>(call.defer<R>());
    source.when_ready([reply, op = std::move(op), app = call.app()](std::shared_ptr<Updater> updater) mutable {
        app.runtime().spawn_blocking(
            [reply, op = std::move(op), updater = std::move(updater)] { reply->finish(op(updater)); });
    });
    if constexpr (std::is_void_v<R>) return {};
    else return R{};
}

void register_with(commands::CommandRegistry& registry, UpdaterSource source) {
    // No updater after set-up: disabled and idle.
    auto with = [source](const CommandContext& call, auto op) -> CommandResult<void> {
        return after_startup_state<void>(call, source, [op](const std::shared_ptr<Updater>& updater) {
            if (!updater) return answer(update_fail(UpdateError::Unavailable));
            return answer(op(*updater));
        });
    };
    registry.add(rows::get_update_state, [source](const CommandContext& call) -> CommandResult<Json> {
        if (call.webview_label() != kMainWebview) return forbidden();
        return after_startup_state<Json>(call, source, [](const std::shared_ptr<Updater>& updater) -> CommandResult<Json> {
            return Json::parse(wire::to_text(updater ? updater->snapshot() : AppUpdateState{}));
        });
    });
    registry.add(rows::check_update, [with](const CommandContext& call) -> CommandResult<void> {
        if (call.webview_label() != kMainWebview) return forbidden();
        return with(call, [](Updater& u) { return u.run_update_check(false); });
    });
    registry.add(rows::download_update, [with](const CommandContext& call) -> CommandResult<void> {
        if (call.webview_label() != kMainWebview) return forbidden();
        return with(call, [](Updater& u) { return u.download_update(); });
    });
    registry.add(rows::cancel_update_download, [with](const CommandContext& call) -> CommandResult<void> {
        if (call.webview_label() != kMainWebview) return forbidden();
        return with(call, [](Updater& u) { return u.cancel_update_download(); });
    });
    registry.add(rows::apply_update_and_restart, [with](const CommandContext& call) -> CommandResult<void> {
        if (call.webview_label() != kMainWebview) return forbidden();
        return with(call, [](Updater& u) { return u.apply_update_and_restart(); });
    });
    registry.add(rows::confirm_update_reboot, [with](const CommandContext& call) -> CommandResult<void> {
        if (call.webview_label() != kMainWebview) return forbidden();
        return with(call, [](Updater& u) { return u.confirm_update_reboot(); });
    });
}

} // namespace

void register_commands(commands::CommandRegistry& registry, std::shared_ptr<UpdaterSlot> slot) {
    register_with(registry, {[slot] { return slot->registered(); },
                             [slot](std::move_only_function<void(std::shared_ptr<Updater>)> then) {
                                 slot->when_registered(std::move(then));
                             }});
}

void register_commands(commands::CommandRegistry& registry, std::shared_ptr<Updater> updater) {
    register_with(registry, {[updater] { return std::optional(updater); },
                             [updater](std::move_only_function<void(std::shared_ptr<Updater>)> then) { then(updater); }});
}

} // namespace merivane::updater
