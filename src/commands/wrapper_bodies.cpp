/*
 * Registers command bodies that need little machinery of their own. Native-application commands
 * share one fixed refusal; sleep, reboot and shutdown go through run_power_command, which asks the
 * power manager for permission before it acts and maps a failure to the command's code. A
 * LaunchRoute carries the notification route from start-up to the pages: set or offer leaves one
 * waiting, the first take hands it over and marks the pages as listening, and from then on offer
 * declines.
 */
#include "commands/wrapper_bodies.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "commands/command_wrapper.hpp"
#include "framework/app_handle.hpp"
#include "commands/rows/wrapper_rows.hpp"
#include "platform/system/power.hpp"
#include "support/log.hpp"
#include "types/system_records.hpp"

namespace merivane::commands {

namespace {

constexpr std::string_view kNativeAppMessage = "is not a running parallel process";
constexpr std::int32_t kNativeAppCode = -1;
constexpr std::int32_t kPrivacySettingsCode = 501;
constexpr std::string_view kPrivacySettingsMessage = "Privacy settings are not available on this platform";

constexpr std::int32_t kSuspendRefusedCode = 201;
constexpr std::string_view kSuspendRefusedMessage = "SetSuspendState return FALSE";
constexpr std::int32_t kRebootRefusedCode = 202;
constexpr std::string_view kRebootRefusedMessage = "ExitWindowsEx (reboot) return FALSE";
constexpr std::int32_t kShutdownRefusedCode = 203;
constexpr std::string_view kShutdownRefusedMessage = "ExitWindowsEx (shutdown) return FALSE";
constexpr std::int32_t kPrivilegeNotHeldCode = 207;
constexpr std::string_view kNotAllAssignedPrefix = "AdjustTokenPrivileges return ";

std::unexpected<Error> err(std::int32_t code, std::string_view message) {
    return std::unexpected(Error::coded(code, std::string(message)));
}

// Every native-application command answers that no such process runs here.
const Json& native_app_refusal() {
    // Built on the first call and shared afterwards; callers copy from the reference into their
    // own result.
    static const Json refusal{{"status", "Error"},
                              {"errors", Json::array({Json{{"code", kNativeAppCode}, {"message", kNativeAppMessage}}})}};
    return refusal;
}

// The tags carry no value; they only let A be deduced, so that the body gets an argument list to
// suit its row. hide_native_app with one string tag gets a body taking (const CommandContext&,
// std::string).
template <class Row, class... A>
void add_native_refusal(CommandRegistry& registry, const Row& row, std::type_identity<A>...) {
    // The refusal is returned as a successful result whose own status says Error, so the command
    // itself does not fail.
    registry.add(row, [](const CommandContext&, A...) -> CommandResult<Json> { return native_app_refusal(); });
}

void register_native_refusals(CommandRegistry& r) {
    using S = std::string;
    using I = std::int32_t;
    const auto s = std::type_identity<S>{};
    const auto i = std::type_identity<I>{};
    add_native_refusal(r, rows::hide_native_app, s);
    add_native_refusal(r, rows::close_native_app, s);
    add_native_refusal(r, rows::list_native_apps);
    add_native_refusal(r, rows::list_attachable_native_windows);
    add_native_refusal(r, rows::enumerate_os_windows);
    add_native_refusal(r, rows::attach_native_window, s, s, s, i, i, i, i);
    add_native_refusal(r, rows::launch_native_app, s, s, s, s, s, i, i, i, i, std::type_identity<bool>{});
    add_native_refusal(r, rows::show_native_window, s);
    add_native_refusal(r, rows::hide_native_window, s);
    add_native_refusal(r, rows::focus_native_window, s);
    add_native_refusal(r, rows::set_native_window_bounds, s, i, i, i, i);
    add_native_refusal(r, rows::close_native_window, s);
    add_native_refusal(r, rows::show_native_app, s);
}

// The application's stand-in of `Device` (its install makes it); a clear refusal without one.
template <class Device>
Result<std::shared_ptr<Device>> device_of(const CommandContext& ctx, std::string_view command) {
    if (auto device = ctx.app().state<Device>()) return device;
    return std::unexpected(Error::coded(501, std::string(command) + " is not available in this build"));
}

struct PowerCommand {
    std::string_view name;
    platform::system::Power::Action action;
    // Restart and switch-off need the privilege (207 without it); sleep fails as any refusal.
    bool privileged = false;
    // Answers both a failed permission query and a failed perform, for example 202 for reboot;
    // only the privilege case above replaces it.
    std::int32_t refused_code = 0;
    std::string_view refused_message;
};

// Asks the power manager whether the action is allowed, then to take it. Each failure is logged
// with its cause (the bus error or the manager's answer) and answers the command's error.
CommandResult<void> run_power_command(const CommandContext& ctx, const PowerCommand& command) {
    using platform::system::Power;
    auto power = device_of<Power>(ctx, command.name);
    // Without a power manager the 501 from device_of is passed on and nothing is logged.
    if (!power) return std::unexpected(std::move(power).error());
    // An error here covers two cases that the mark tells apart: the action is not permitted, or
    // the question itself failed. For reboot the first answers 207 and the second 202; sleep
    // answers 201 to both.
    if (auto allowed = (*power)->permitted(command.action); !allowed) {
        const bool not_held = allowed.error().has_mark(Power::kNotPermitted);
        log::error("[power] {} {}: {}", command.name, not_held ? "is not permitted" : "failed", allowed.error());
        if (command.privileged && not_held)
            return err(kPrivilegeNotHeldCode, std::string(kNotAllAssignedPrefix) + std::to_string(Power::kErrorNotAllAssigned));
        return err(command.refused_code, command.refused_message);
    }
    if (auto done = (*power)->perform(command.action); !done) {
        log::error("[power] {} failed: {}", command.name, done.error());
        return err(command.refused_code, command.refused_message);
    }
    // Success means the request was accepted, not that the machine has already gone down.
    log::info("[power] {}: the power manager took the request", command.name);
    return {};
}

// The power manager's calls block: the bodies run on the blocking pool.
void register_power(CommandRegistry& r) {
    using Action = platform::system::Power::Action;
    // Both kinds of sleep share code 201; the flag picks only the action.
    r.add(rows::sleep.on(Thread::Pool), [](const CommandContext& ctx, bool hibernate) -> CommandResult<void> {
        return run_power_command(ctx, {"sleep", hibernate ? Action::Hibernate : Action::Suspend, false, kSuspendRefusedCode,
                                       kSuspendRefusedMessage});
    });
    r.add(rows::reboot.on(Thread::Pool), [](const CommandContext& ctx) -> CommandResult<void> {
        return run_power_command(ctx, {"reboot", Action::Reboot, true, kRebootRefusedCode, kRebootRefusedMessage});
    });
    r.add(rows::shutdown.on(Thread::Pool), [](const CommandContext& ctx) -> CommandResult<void> {
        return run_power_command(ctx, {"shutdown", Action::PowerOff, true, kShutdownRefusedCode, kShutdownRefusedMessage});
    });
}

} // namespace

// Replaces whatever waits, and an empty value clears it. listening_ is left alone, so a route set
// after a take waits for the next take.
void LaunchRoute::set(std::optional<types::events::NotificationRoute> route) {
    std::lock_guard lock(mutex_);
    route_ = std::move(route);
}

// The test and the store share one lock: were a take to run between them, the route would be
// stored after the pages had collected theirs, and the caller told it was kept.
bool LaunchRoute::offer(const types::events::NotificationRoute& route) {
    std::lock_guard lock(mutex_);
    if (listening_) return false;
    route_ = route;
    return true;
}

std::optional<types::events::NotificationRoute> LaunchRoute::take() {
    std::lock_guard lock(mutex_);
    listening_ = true;
    auto route = std::move(route_);
    // Moving from an optional leaves it engaged, so without the reset a second take would hand
    // over a moved-from route instead of nothing.
    route_.reset();
    return route;
}

void register_commands(CommandRegistry& r, WrapperBodyOptions options) {
    register_native_refusals(r);
    register_power(r);

    r.add(rows::is_performance_overlay_enabled,
          [enabled = options.performance_overlay](const CommandContext&) -> CommandResult<bool> { return enabled; });
    // The body shares ownership, so the route outlives `options`. An object made here as the
    // fallback is known to this body only, so nothing else can fill it.
    auto route = options.launch_route ? options.launch_route : std::make_shared<LaunchRoute>();
    r.add(rows::take_launch_notification_route,
          [route](const CommandContext&) -> CommandResult<std::optional<types::events::NotificationRoute>> {
              auto taken = route->take();
              if (taken) spdlog::debug("[take_launch_notification_route] handing over the launch route");
              return taken;
          });
    r.add(rows::open_privacy_settings, [](const CommandContext&, types::PrivacyPermissionKind) -> CommandResult<void> {
        return err(kPrivacySettingsCode, kPrivacySettingsMessage);
    });
    // The argument is read and checked; no path ever maps to a settings page here.
    r.add(rows::privacy_permission_for_path,
          [](const CommandContext&, const std::string&) -> CommandResult<std::optional<types::PrivacyPermissionKind>> {
              return std::nullopt;
          });
}

} // namespace merivane::commands
