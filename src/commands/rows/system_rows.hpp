#pragma once

// Typed rows of the commands of power, audio, Wi-Fi, privacy, keyboard, notifications, updates, exit and the shell.

#include "commands/rows/docs.hpp"
#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
inline constexpr auto is_performance_overlay_enabled = sync_command("is_performance_overlay_enabled").returns<bool>("bool").at(1);
inline constexpr auto analytics_set_telegram_status = sync_command("analytics_set_telegram_status", state("AnalyticsClient", "state"), arg::of<types::args::MessengerAuthStatus>("status")).returns<void>("null").doc(docs::analytics_set_telegram_status).at(3);
inline constexpr auto frontend_ready = sync_command("frontend_ready", app_handle("appHandle"), webview(), arg::of<bool>("startupSucceeded")).returns<void>("null").at(74);
inline constexpr auto reboot = sync_command("reboot").returns<void>("null", Failure::Error).at(102);
inline constexpr auto shutdown = sync_command("shutdown").returns<void>("null", Failure::Error).at(103);
inline constexpr auto sleep = sync_command("sleep", arg::of<bool>("hibernate")).returns<void>("null", Failure::Error).doc(docs::sleep).at(104);
inline constexpr auto list_notifications = sync_command("list_notifications", app_handle("app")).returns<std::vector<types::events::NotificationEnvelope>>("list of NotificationEnvelope").at(106);
inline constexpr auto dismiss_notifications = sync_command("dismiss_notifications", app_handle("app"), arg::of<std::vector<std::string>>("ids")).returns<void>("null").at(107);
inline constexpr auto take_launch_notification_route = sync_command("take_launch_notification_route").returns<std::optional<types::events::NotificationRoute>>("optional record NotificationRoute").doc(docs::take_launch_notification_route).at(108);
inline constexpr auto set_notification_templates = sync_command("set_notification_templates", arg::of<types::args::NotificationTemplates>("templates")).returns<void>("null").at(109);
inline constexpr auto get_audio_state_command = sync_command("get_audio_state_command").returns<types::AudioState>("record AudioState", Failure::Error).at(110);
inline constexpr auto set_volume_command = sync_command("set_volume_command", arg::of<std::uint32_t>("volumePercent")).returns<void>("null", Failure::Error).at(111);
inline constexpr auto set_mute_command = sync_command("set_mute_command", arg::of<bool>("mute")).returns<void>("null", Failure::Error).at(112);
inline constexpr auto get_update_state = sync_command("get_update_state", webview()).returns<Json>("record AppUpdateState", Failure::UpdateError).declares<Outcome<types::AppUpdateState, types::UpdateError>>().at(134);
inline constexpr auto check_update = async_command("check_update", webview()).returns<void>("null", Failure::UpdateError).declares<Outcome<void, types::UpdateError>>().at(135);
inline constexpr auto download_update = sync_command("download_update", webview()).returns<void>("null", Failure::UpdateError).declares<Outcome<void, types::UpdateError>>().at(136).on(Thread::Pool);
inline constexpr auto cancel_update_download = sync_command("cancel_update_download", webview()).returns<void>("null", Failure::UpdateError).declares<Outcome<void, types::UpdateError>>().at(137);
inline constexpr auto apply_update_and_restart = async_command("apply_update_and_restart", webview()).returns<void>("null", Failure::UpdateError).declares<Outcome<void, types::UpdateError>>().at(138);
inline constexpr auto confirm_update_reboot = async_command("confirm_update_reboot", webview()).returns<void>("null", Failure::UpdateError).declares<Outcome<void, types::UpdateError>>().at(139);
inline constexpr auto get_crash_dumps_enabled = sync_command("get_crash_dumps_enabled", webview()).returns<bool>("bool").doc(docs::get_crash_dumps_enabled).at(140).on(Thread::Pool);
inline constexpr auto set_crash_dumps_enabled = async_command("set_crash_dumps_enabled", webview(), arg::of<bool>("enabled")).returns<bool>("bool", Failure::CrashDumpsError).declares<Outcome<bool, types::CrashDumpsError>>().doc(docs::set_crash_dumps_enabled).at(141);
inline constexpr auto request_app_exit = sync_command("request_app_exit", app_handle("appHandle"), arg::of<bool>("confirm"), optional_arg<std::int32_t>("exitCode")).returns<void>("null").at(142);
inline constexpr auto confirm_app_exit = sync_command("confirm_app_exit", app_handle("appHandle"), arg::of<bool>("confirmed")).returns<void>("null").at(143);
inline constexpr auto confirm_app_exit_prepared = sync_command("confirm_app_exit_prepared", webview(), arg::of<std::uint64_t>("requestId"), arg::of<bool>("succeeded")).returns<void>("null").at(144);
inline constexpr auto sync_active_context = sync_command("sync_active_context", arg::of<types::args::ActiveContextTransition>("transition")).returns<void>("null").at(145);
inline constexpr auto enable_wifi = async_command("enable_wifi").returns<types::WifiStatusResult>("record WifiStatusResult", Failure::Error).at(39);
inline constexpr auto list_wifi = async_command("list_wifi").returns<std::vector<types::ScannedWifiNetwork>>("list of ScannedWifiNetwork", Failure::Error).at(40);
inline constexpr auto get_battery_status = sync_command("get_battery_status").returns<types::events::EnergySource>("record EnergySource", Failure::Error).at(41);
inline constexpr auto list_privacy_permissions = async_command("list_privacy_permissions").returns<std::vector<types::PrivacyPermission>>("list of PrivacyPermission").doc(docs::list_privacy_permissions).at(42);
inline constexpr auto open_privacy_settings = sync_command("open_privacy_settings", arg::of<types::PrivacyPermissionKind>("kind")).returns<void>("never succeeds", Failure::Error).doc(docs::open_privacy_settings).at(43);
inline constexpr auto privacy_permission_for_path = sync_command("privacy_permission_for_path", arg::of<std::string>("path").path()).returns<std::optional<types::PrivacyPermissionKind>>("optional enum PrivacyPermissionKind").doc(docs::privacy_permission_for_path).at(44);
inline constexpr auto analytics_capture = sync_command("analytics_capture", state("AnalyticsClient", "state"), arg::of<analytics::AnalyticsEvent>("event")).returns<void>("null").at(2);
inline constexpr auto get_app_locale = sync_command("get_app_locale").returns<types::AppLocale>("enum AppLocale").at(25);
inline constexpr auto get_keyboard_layout = sync_command("get_keyboard_layout").returns<types::events::KeyboardLayout>("record KeyboardLayout", Failure::Error).at(33);
inline constexpr auto get_modifier_state = sync_command("get_modifier_state", arg::of<types::args::ModifierKey>("key")).returns<Json>("enum ModifierKeyState").declares<types::ModifierKeyState>().at(34);
inline constexpr auto get_wifi_signal = async_command("get_wifi_signal").returns<types::events::Network>("record Network", Failure::Error).at(35);
inline constexpr auto connect_wifi = async_command("connect_wifi", arg::of<std::string>("ssid"), optional_arg<std::string>("password")).returns<Json>("record WifiConnectionResult", Failure::Error).declares<Outcome<types::WifiConnectionResult, types::Error>>().at(36);
inline constexpr auto disable_wifi = async_command("disable_wifi").returns<types::WifiStatusResult>("record WifiStatusResult", Failure::Error).at(37);
inline constexpr auto disconnect_wifi = async_command("disconnect_wifi", arg::of<std::string>("ssid")).returns<Json>("record WifiConnectionResult", Failure::Error).declares<Outcome<types::WifiConnectionResult, types::Error>>().at(38);
// clang-format on

} // namespace merivane::commands::rows

namespace merivane::commands::rows {

// Every row above, in the command table's order; all_rows.hpp visits the areas in turn.
template <class F>
constexpr void for_each_system_row(F&& f) {
    f(is_performance_overlay_enabled);
    f(analytics_set_telegram_status);
    f(frontend_ready);
    f(reboot);
    f(shutdown);
    f(sleep);
    f(list_notifications);
    f(dismiss_notifications);
    f(take_launch_notification_route);
    f(set_notification_templates);
    f(get_audio_state_command);
    f(set_volume_command);
    f(set_mute_command);
    f(get_update_state);
    f(check_update);
    f(download_update);
    f(cancel_update_download);
    f(apply_update_and_restart);
    f(confirm_update_reboot);
    f(get_crash_dumps_enabled);
    f(set_crash_dumps_enabled);
    f(request_app_exit);
    f(confirm_app_exit);
    f(confirm_app_exit_prepared);
    f(sync_active_context);
    f(enable_wifi);
    f(list_wifi);
    f(get_battery_status);
    f(list_privacy_permissions);
    f(open_privacy_settings);
    f(privacy_permission_for_path);
    f(analytics_capture);
    f(get_app_locale);
    f(get_keyboard_layout);
    f(get_modifier_state);
    f(get_wifi_signal);
    f(connect_wifi);
    f(disable_wifi);
    f(disconnect_wifi);
}

} // namespace merivane::commands::rows
