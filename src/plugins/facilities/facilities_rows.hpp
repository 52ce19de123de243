#pragma once

// Typed rows of the commands of the battery, audio, Wi-Fi, privacy permissions, the keyboard,
// screenshots, the application list and tooltips.

#include "commands/rows/docs.hpp"
#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
#define MERIVANE_FACILITIES_ROWS(ROW) \
    ROW(get_audio_state_command, sync_command("get_audio_state_command").returns<types::AudioState>("record AudioState", Failure::Error).at(110)) \
    ROW(set_volume_command, sync_command("set_volume_command", arg::of<std::uint32_t>("volumePercent")).returns<void>("null", Failure::Error).at(111)) \
    ROW(set_mute_command, sync_command("set_mute_command", arg::of<bool>("mute")).returns<void>("null", Failure::Error).at(112)) \
    ROW(enable_wifi, async_command("enable_wifi").returns<types::WifiStatusResult>("record WifiStatusResult", Failure::Error).at(39)) \
    ROW(list_wifi, async_command("list_wifi").returns<std::vector<types::ScannedWifiNetwork>>("list of ScannedWifiNetwork", Failure::Error).at(40)) \
    ROW(get_battery_status, sync_command("get_battery_status").returns<types::events::EnergySource>("record EnergySource", Failure::Error).at(41)) \
    ROW(list_privacy_permissions, async_command("list_privacy_permissions").returns<std::vector<types::PrivacyPermission>>("list of PrivacyPermission").doc(docs::list_privacy_permissions).at(42)) \
    ROW(get_keyboard_layout, sync_command("get_keyboard_layout").returns<types::events::KeyboardLayout>("record KeyboardLayout", Failure::Error).at(33)) \
    ROW(get_modifier_state, sync_command("get_modifier_state", arg::of<types::args::ModifierKey>("key")).returns<Json>("enum ModifierKeyState").declares<types::ModifierKeyState>().at(34)) \
    ROW(get_wifi_signal, async_command("get_wifi_signal").returns<types::events::Network>("record Network", Failure::Error).at(35)) \
    ROW(connect_wifi, async_command("connect_wifi", arg::of<std::string>("ssid"), optional_arg<std::string>("password")).returns<Json>("record WifiConnectionResult", Failure::Error).declares<Outcome<types::WifiConnectionResult, types::Error>>().at(36)) \
    ROW(disable_wifi, async_command("disable_wifi").returns<types::WifiStatusResult>("record WifiStatusResult", Failure::Error).at(37)) \
    ROW(disconnect_wifi, async_command("disconnect_wifi", arg::of<std::string>("ssid")).returns<Json>("record WifiConnectionResult", Failure::Error).declares<Outcome<types::WifiConnectionResult, types::Error>>().at(38)) \
    ROW(make_screenshot, async_command("make_screenshot", app_handle("appHandle"), window(), arg::of<std::string>("appId"), arg::of<std::string>("captureId"), arg::of<std::int32_t>("cropX"), arg::of<std::int32_t>("cropY"), arg::of<std::int32_t>("cropWidth"), arg::of<std::int32_t>("cropHeight")).returns<std::vector<std::uint8_t>>("binary", Failure::Error, Bindings::Left)) \
    ROW(get_os_application_list, sync_command("get_os_application_list", app_handle("appHandle")).returns<Json>("record NativeAppsResponse, status \"OK\", data a list of OsApplicationInfo", Failure::None, Bindings::Left)) \
    ROW(create_tooltip, async_command("create_tooltip", app_handle("appHandle"), window(), arg::of<std::int32_t>("x"), arg::of<std::int32_t>("y"), arg::of<std::string>("text"), optional_arg<types::args::TooltipPosition>("position")).returns<types::args::Tooltip>("record Tooltip", Failure::Error).at(48)) \
    ROW(delete_tooltip, async_command("delete_tooltip", app_handle("appHandle"), arg::of<types::args::Tooltip>("tooltip")).returns<void>("null", Failure::Error).at(49))
MERIVANE_ROWS(facilities, MERIVANE_FACILITIES_ROWS)
// clang-format on

} // namespace merivane::commands::rows
