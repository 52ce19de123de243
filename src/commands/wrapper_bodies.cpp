#include "commands/wrapper_bodies.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "commands/command_wrapper.hpp"
#include "framework/app_handle.hpp"
#include "commands/rows/wrapper_rows.hpp"
#include "platform/system/power.hpp"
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

constexpr std::string_view kOpenTokenMessage = "OpenProcessToken return FALSE";
constexpr std::string_view kLookupPrivilegeMessage = "can`t find LUID privilege SeShutdownPrivilege";
constexpr std::string_view kAdjustPrivilegesMessage = "AdjustTokenPrivileges return FALSE";
constexpr std::string_view kNotAllAssignedPrefix = "AdjustTokenPrivileges return ";

std::unexpected<Error> err(std::int32_t code, std::string_view message) {
    return std::unexpected(Error::coded(code, std::string(message)));
}

// 204 to 207 by the privilege step that failed.
std::unexpected<Error> privilege_error(const Error& failure) {
    using platform::system::Power;
    if (failure.has_mark(Power::kPrivilegeOpenToken)) return err(204, kOpenTokenMessage);
    if (failure.has_mark(Power::kPrivilegeLookup)) return err(205, kLookupPrivilegeMessage);
    if (failure.has_mark(Power::kPrivilegeAdjust)) return err(206, kAdjustPrivilegesMessage);
    return err(207, std::string(kNotAllAssignedPrefix) + std::to_string(failure.code().value_or(0)));
}

// Every native-application command answers that no such process runs here.
const Json& native_app_refusal() {
    static const Json refusal{{"status", "Error"},
                              {"errors", Json::array({Json{{"code", kNativeAppCode}, {"message", kNativeAppMessage}}})}};
    return refusal;
}

template <class Row, class... A>
void add_native_refusal(CommandRegistry& registry, const Row& row, std::type_identity<A>...) {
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

void register_power(CommandRegistry& r) {
    r.add(rows::sleep, [](const CommandContext& ctx, bool hibernate) -> CommandResult<void> {
        auto power = device_of<platform::system::Power>(ctx, "sleep");
        if (!power) return std::unexpected(std::move(power).error());
        if (!(*power)->suspend(hibernate)) return err(kSuspendRefusedCode, kSuspendRefusedMessage);
        return {};
    });
    r.add(rows::reboot, [](const CommandContext& ctx) -> CommandResult<void> {
        auto power = device_of<platform::system::Power>(ctx, "reboot");
        if (!power) return std::unexpected(std::move(power).error());
        if (auto enabled = (*power)->enable_shutdown_privilege(); !enabled) return privilege_error(enabled.error());
        if (!(*power)->reboot()) return err(kRebootRefusedCode, kRebootRefusedMessage);
        return {};
    });
    r.add(rows::shutdown, [](const CommandContext& ctx) -> CommandResult<void> {
        auto power = device_of<platform::system::Power>(ctx, "shutdown");
        if (!power) return std::unexpected(std::move(power).error());
        if (auto enabled = (*power)->enable_shutdown_privilege(); !enabled) return privilege_error(enabled.error());
        if (!(*power)->shutdown()) return err(kShutdownRefusedCode, kShutdownRefusedMessage);
        return {};
    });
}

} // namespace

void LaunchRoute::set(std::optional<types::events::NotificationRoute> route) {
    std::lock_guard lock(mutex_);
    route_ = std::move(route);
}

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
    route_.reset();
    return route;
}

void register_commands(CommandRegistry& r, WrapperBodyOptions options) {
    register_native_refusals(r);
    register_power(r);

    r.add(rows::is_performance_overlay_enabled,
          [enabled = options.performance_overlay](const CommandContext&) -> CommandResult<bool> { return enabled; });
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
