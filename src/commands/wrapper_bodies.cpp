#include "commands/wrapper_bodies.hpp"

#include <atomic>
#include <mutex>

#include "platform/system/audio.hpp"
#include "platform/system/power.hpp"
#include "support/json/wire.hpp"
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

constexpr std::uint32_t kFullVolume = 100;

std::atomic<bool> g_performance_overlay{false};

struct LaunchRoute {
    std::mutex mutex;
    std::optional<Json> route;
};
LaunchRoute& launch_route() {
    static LaunchRoute slot;
    return slot;
}

CommandOutcome ok(Json value = nullptr) { return value; }
CommandOutcome err(std::int32_t code, std::string_view message) {
    return std::unexpected(types::Error{code, std::string(message)});
}
CommandOutcome err(const platform::system::Audio::Failure& f) { return err(f.code, f.message); }

CommandOutcome native_app_refusal(CommandCall&) {
    return Json{{"status", "Error"}, {"errors", Json::array({Json{{"code", kNativeAppCode}, {"message", kNativeAppMessage}}})}};
}

CommandOutcome sleep_body(CommandCall& call) {
    if (!platform::system::power().suspend(call.bool_arg("hibernate"))) return err(kSuspendRefusedCode, kSuspendRefusedMessage);
    return ok();
}

CommandOutcome reboot_body(CommandCall&) {
    if (!platform::system::power().reboot()) return err(kRebootRefusedCode, kRebootRefusedMessage);
    return ok();
}

CommandOutcome shutdown_body(CommandCall&) {
    if (!platform::system::power().shutdown()) return err(kShutdownRefusedCode, kShutdownRefusedMessage);
    return ok();
}

CommandOutcome audio_state_body(CommandCall&) {
    types::AudioState state;
    if (auto f = platform::system::audio().read(state.volume_percent, state.is_muted)) return err(*f);
    return Json::parse(wire::to_text(state));  // keeps declaration order
}

CommandOutcome set_volume_body(CommandCall& call) {
    auto percent = static_cast<std::uint32_t>(std::min<std::uint64_t>(call.uint_arg("volumePercent"), kFullVolume));
    if (auto f = platform::system::audio().set_volume(percent)) return err(*f);
    return ok();
}

CommandOutcome set_mute_body(CommandCall& call) {
    if (auto f = platform::system::audio().set_mute(call.bool_arg("mute"))) return err(*f);
    return ok();
}

CommandOutcome take_launch_route_body(CommandCall&) {
    auto& slot = launch_route();
    std::lock_guard lock(slot.mutex);
    Json route = slot.route ? std::move(*slot.route) : Json(nullptr);
    slot.route.reset();
    return route;
}

} // namespace

void set_performance_overlay_enabled(bool enabled) { g_performance_overlay.store(enabled); }

void set_launch_notification_route(std::optional<Json> route) {
    auto& slot = launch_route();
    std::lock_guard lock(slot.mutex);
    slot.route = std::move(route);
}

std::vector<std::pair<std::string_view, CommandBody>> wrapper_bodies() {
    std::vector<std::pair<std::string_view, CommandBody>> bodies = {
        {"is_performance_overlay_enabled", [](CommandCall&) { return ok(g_performance_overlay.load()); }},
        {"sleep", sleep_body},
        {"reboot", reboot_body},
        {"shutdown", shutdown_body},
        {"get_audio_state_command", audio_state_body},
        {"set_volume_command", set_volume_body},
        {"set_mute_command", set_mute_body},
        {"take_launch_notification_route", take_launch_route_body},
        {"open_privacy_settings", [](CommandCall&) { return err(kPrivacySettingsCode, kPrivacySettingsMessage); }},
        // The argument is read and checked; no path ever maps to a settings page here.
        {"privacy_permission_for_path", [](CommandCall&) { return ok(); }},
    };
    for (auto name : {"hide_native_app", "close_native_app", "list_native_apps", "list_attachable_native_windows",
                      "enumerate_os_windows", "attach_native_window", "launch_native_app", "show_native_window",
                      "hide_native_window", "focus_native_window", "set_native_window_bounds", "close_native_window",
                      "show_native_app"})
        bodies.emplace_back(name, native_app_refusal);
    return bodies;
}

} // namespace merivane::commands
