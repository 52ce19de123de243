#pragma once

// Typed rows of the commands of the battery, audio, Wi-Fi, privacy permissions, the keyboard,
// screenshots, the application list and tooltips.

#include "commands/rows/docs.hpp"
#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
inline constexpr auto get_audio_state_command = sync_command("get_audio_state_command").returns<types::AudioState>("record AudioState", Failure::Error).at(110);
inline constexpr auto set_volume_command = sync_command("set_volume_command", arg::of<std::uint32_t>("volumePercent")).returns<void>("null", Failure::Error).at(111);
inline constexpr auto set_mute_command = sync_command("set_mute_command", arg::of<bool>("mute")).returns<void>("null", Failure::Error).at(112);
inline constexpr auto enable_wifi = async_command("enable_wifi").returns<types::WifiStatusResult>("record WifiStatusResult", Failure::Error).at(39);
inline constexpr auto list_wifi = async_command("list_wifi").returns<std::vector<types::ScannedWifiNetwork>>("list of ScannedWifiNetwork", Failure::Error).at(40);
inline constexpr auto get_battery_status = sync_command("get_battery_status").returns<types::events::EnergySource>("record EnergySource", Failure::Error).at(41);
inline constexpr auto list_privacy_permissions = async_command("list_privacy_permissions").returns<std::vector<types::PrivacyPermission>>("list of PrivacyPermission").doc(docs::list_privacy_permissions).at(42);
inline constexpr auto get_keyboard_layout = sync_command("get_keyboard_layout").returns<types::events::KeyboardLayout>("record KeyboardLayout", Failure::Error).at(33);
inline constexpr auto get_modifier_state = sync_command("get_modifier_state", arg::of<types::args::ModifierKey>("key")).returns<Json>("enum ModifierKeyState").declares<types::ModifierKeyState>().at(34);
inline constexpr auto get_wifi_signal = async_command("get_wifi_signal").returns<types::events::Network>("record Network", Failure::Error).at(35);
inline constexpr auto connect_wifi = async_command("connect_wifi", arg::of<std::string>("ssid"), optional_arg<std::string>("password")).returns<Json>("record WifiConnectionResult", Failure::Error).declares<Outcome<types::WifiConnectionResult, types::Error>>().at(36);
inline constexpr auto disable_wifi = async_command("disable_wifi").returns<types::WifiStatusResult>("record WifiStatusResult", Failure::Error).at(37);
inline constexpr auto disconnect_wifi = async_command("disconnect_wifi", arg::of<std::string>("ssid")).returns<Json>("record WifiConnectionResult", Failure::Error).declares<Outcome<types::WifiConnectionResult, types::Error>>().at(38);
inline constexpr auto make_screenshot = async_command("make_screenshot", app_handle("appHandle"), window(), arg::of<std::string>("appId"), arg::of<std::string>("captureId"), arg::of<std::int32_t>("cropX"), arg::of<std::int32_t>("cropY"), arg::of<std::int32_t>("cropWidth"), arg::of<std::int32_t>("cropHeight")).returns<std::vector<std::uint8_t>>("binary", Failure::Error, Bindings::Left);
inline constexpr auto get_os_application_list = sync_command("get_os_application_list", app_handle("appHandle")).returns<Json>("record NativeAppsResponse, status \"OK\", data a list of OsApplicationInfo", Failure::None, Bindings::Left);
inline constexpr auto create_tooltip = async_command("create_tooltip", app_handle("appHandle"), window(), arg::of<std::int32_t>("x"), arg::of<std::int32_t>("y"), arg::of<std::string>("text"), optional_arg<types::args::TooltipPosition>("position")).returns<types::args::Tooltip>("record Tooltip", Failure::Error).at(48);
inline constexpr auto delete_tooltip = async_command("delete_tooltip", app_handle("appHandle"), arg::of<types::args::Tooltip>("tooltip")).returns<void>("null", Failure::Error).at(49);
// clang-format on

} // namespace merivane::commands::rows

namespace merivane::commands::rows {

// Every row above, in the command table's order; all_rows.hpp visits the areas in turn.
template <class F>
constexpr void for_each_facilities_row(F&& f) {
    f(get_audio_state_command);
    f(set_volume_command);
    f(set_mute_command);
    f(enable_wifi);
    f(list_wifi);
    f(get_battery_status);
    f(list_privacy_permissions);
    f(get_keyboard_layout);
    f(get_modifier_state);
    f(get_wifi_signal);
    f(connect_wifi);
    f(disable_wifi);
    f(disconnect_wifi);
    f(make_screenshot);
    f(get_os_application_list);
    f(create_tooltip);
    f(delete_tooltip);
}

} // namespace merivane::commands::rows
