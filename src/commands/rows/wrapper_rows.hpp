#pragma once

// Typed rows of the commands this area answers itself (wrapper_bodies.cpp): native applications,
// power, privacy settings, the launch route and the performance overlay flag.

#include "commands/rows/docs.hpp"
#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
#define MERIVANE_WRAPPER_ROWS(ROW) \
    ROW(is_performance_overlay_enabled, sync_command("is_performance_overlay_enabled").returns<bool>("bool").at(1)) \
    ROW(reboot, sync_command("reboot").returns<void>("null", Failure::Error).at(102)) \
    ROW(shutdown, sync_command("shutdown").returns<void>("null", Failure::Error).at(103)) \
    ROW(sleep, sync_command("sleep", arg::of<bool>("hibernate")).returns<void>("null", Failure::Error).doc(docs::sleep).at(104)) \
    ROW(take_launch_notification_route, sync_command("take_launch_notification_route").returns<std::optional<types::events::NotificationRoute>>("optional record NotificationRoute").doc(docs::take_launch_notification_route).at(108)) \
    ROW(open_privacy_settings, sync_command("open_privacy_settings", arg::of<types::PrivacyPermissionKind>("kind")).returns<void>("never succeeds", Failure::Error).doc(docs::open_privacy_settings).at(43)) \
    ROW(privacy_permission_for_path, sync_command("privacy_permission_for_path", arg::of<std::string>("path").path()).returns<std::optional<types::PrivacyPermissionKind>>("optional enum PrivacyPermissionKind").doc(docs::privacy_permission_for_path).at(44)) \
    ROW(hide_native_app, sync_command("hide_native_app", arg::of<std::string>("nativeAppId")).returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left)) \
    ROW(close_native_app, sync_command("close_native_app", arg::of<std::string>("nativeAppId")).returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left)) \
    ROW(list_native_apps, sync_command("list_native_apps").returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left)) \
    ROW(list_attachable_native_windows, sync_command("list_attachable_native_windows").returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left)) \
    ROW(enumerate_os_windows, sync_command("enumerate_os_windows").returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left)) \
    ROW(attach_native_window, sync_command("attach_native_window", arg::of<std::string>("nativeAppId"), arg::of<std::string>("frontWindowId"), arg::of<std::string>("candidateId"), arg::of<std::int32_t>("x"), arg::of<std::int32_t>("y"), arg::of<std::int32_t>("width"), arg::of<std::int32_t>("height")).returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left)) \
    ROW(launch_native_app, sync_command("launch_native_app", arg::of<std::string>("nativeAppId"), arg::of<std::string>("frontWindowId"), arg::of<std::string>("appKey"), arg::of<std::string>("executable"), arg::of<std::string>("args"), arg::of<std::int32_t>("x"), arg::of<std::int32_t>("y"), arg::of<std::int32_t>("width"), arg::of<std::int32_t>("height"), arg::of<bool>("startHidden")).returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left)) \
    ROW(show_native_window, sync_command("show_native_window", arg::of<std::string>("frontWindowId")).returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left)) \
    ROW(hide_native_window, sync_command("hide_native_window", arg::of<std::string>("frontWindowId")).returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left)) \
    ROW(focus_native_window, sync_command("focus_native_window", arg::of<std::string>("frontWindowId")).returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left)) \
    ROW(set_native_window_bounds, sync_command("set_native_window_bounds", arg::of<std::string>("frontWindowId"), arg::of<std::int32_t>("x"), arg::of<std::int32_t>("y"), arg::of<std::int32_t>("width"), arg::of<std::int32_t>("height")).returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left)) \
    ROW(close_native_window, sync_command("close_native_window", arg::of<std::string>("frontWindowId")).returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left)) \
    ROW(show_native_app, sync_command("show_native_app", arg::of<std::string>("nativeAppId")).returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left))
MERIVANE_ROWS(wrapper, MERIVANE_WRAPPER_ROWS)
// clang-format on

} // namespace merivane::commands::rows
