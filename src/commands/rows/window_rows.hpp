#pragma once

// Typed rows of the commands of windows, tooltips, focus, native applications and screenshots.

#include "commands/rows/docs.hpp"
#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
inline constexpr auto set_display_mode = sync_command("set_display_mode", arg::of<types::args::AppDisplayMode>("mode")).returns<void>("null").at(105);
inline constexpr auto disable_window_transitions = sync_command("disable_window_transitions", app_handle("app"), arg::of<std::string>("label")).returns<void>("null").at(113);
inline constexpr auto raise_window_level = async_command("raise_window_level", app_handle("app"), arg::of<std::string>("label")).returns<void>("null").doc(docs::raise_window_level).at(114);
inline constexpr auto reveal_main_window = async_command("reveal_main_window", app_handle("app")).returns<void>("null").doc(docs::reveal_main_window).at(115);
inline constexpr auto show_window_without_focus = sync_command("show_window_without_focus", app_handle("app"), arg::of<std::string>("label")).returns<void>("null").doc(docs::show_window_without_focus).at(116);
inline constexpr auto attach_window_to_parent = async_command("attach_window_to_parent", app_handle("app"), arg::of<std::string>("label"), arg::of<std::string>("parentLabel"), arg::of<std::int32_t>("layer")).returns<void>("null").doc(docs::attach_window_to_parent).at(117);
inline constexpr auto detach_window_from_parent = async_command("detach_window_from_parent", app_handle("app"), arg::of<std::string>("label")).returns<void>("null").at(118);
inline constexpr auto present_attached_window = async_command("present_attached_window", app_handle("app"), arg::of<std::string>("label"), arg::of<std::string>("parentLabel"), arg::of<std::int32_t>("layer"), arg::of<types::args::AttachedWindowBounds>("bounds")).returns<void>("null", Failure::Text).doc(docs::present_attached_window).at(119);
inline constexpr auto conceal_attached_window = async_command("conceal_attached_window", app_handle("app"), arg::of<std::string>("label")).returns<void>("null", Failure::Text).at(120);
inline constexpr auto get_active_window_label = async_command("get_active_window_label", app_handle("app")).returns<std::optional<std::string>>("optional string").declares<Outcome<std::optional<std::string>, TextFailure>>().doc(docs::get_active_window_label).at(121);
inline constexpr auto fold_main_window = async_command("fold_main_window", app_handle("appHandle")).returns<void>("null", Failure::Error).at(122);
inline constexpr auto hide_native_app = sync_command("hide_native_app", arg::of<std::string>("nativeAppId")).returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left);
inline constexpr auto close_native_app = sync_command("close_native_app", arg::of<std::string>("nativeAppId")).returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left);
inline constexpr auto list_native_apps = sync_command("list_native_apps").returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left);
inline constexpr auto list_attachable_native_windows = sync_command("list_attachable_native_windows").returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left);
inline constexpr auto enumerate_os_windows = sync_command("enumerate_os_windows").returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left);
inline constexpr auto attach_native_window = sync_command("attach_native_window", arg::of<std::string>("nativeAppId"), arg::of<std::string>("frontWindowId"), arg::of<std::string>("candidateId"), arg::of<std::int32_t>("x"), arg::of<std::int32_t>("y"), arg::of<std::int32_t>("width"), arg::of<std::int32_t>("height")).returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left);
inline constexpr auto make_screenshot = async_command("make_screenshot", app_handle("appHandle"), window(), arg::of<std::string>("appId"), arg::of<std::string>("captureId"), arg::of<std::int32_t>("cropX"), arg::of<std::int32_t>("cropY"), arg::of<std::int32_t>("cropWidth"), arg::of<std::int32_t>("cropHeight")).returns<std::vector<std::uint8_t>>("binary", Failure::Error, Bindings::Left);
inline constexpr auto get_os_application_list = sync_command("get_os_application_list", app_handle("appHandle")).returns<Json>("record NativeAppsResponse, status \"OK\", data a list of OsApplicationInfo", Failure::None, Bindings::Left);
inline constexpr auto launch_native_app = sync_command("launch_native_app", arg::of<std::string>("nativeAppId"), arg::of<std::string>("frontWindowId"), arg::of<std::string>("appKey"), arg::of<std::string>("executable"), arg::of<std::string>("args"), arg::of<std::int32_t>("x"), arg::of<std::int32_t>("y"), arg::of<std::int32_t>("width"), arg::of<std::int32_t>("height"), arg::of<bool>("startHidden")).returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left);
inline constexpr auto show_native_window = sync_command("show_native_window", arg::of<std::string>("frontWindowId")).returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left);
inline constexpr auto hide_native_window = sync_command("hide_native_window", arg::of<std::string>("frontWindowId")).returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left);
inline constexpr auto focus_native_window = sync_command("focus_native_window", arg::of<std::string>("frontWindowId")).returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left);
inline constexpr auto set_native_window_bounds = sync_command("set_native_window_bounds", arg::of<std::string>("frontWindowId"), arg::of<std::int32_t>("x"), arg::of<std::int32_t>("y"), arg::of<std::int32_t>("width"), arg::of<std::int32_t>("height")).returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left);
inline constexpr auto close_native_window = sync_command("close_native_window", arg::of<std::string>("frontWindowId")).returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left);
inline constexpr auto show_native_app = sync_command("show_native_app", arg::of<std::string>("nativeAppId")).returns<Json>("record NativeAppsResponse, status \"Error\"", Failure::None, Bindings::Left);
inline constexpr auto set_current_window_focus = async_command("set_current_window_focus", window()).returns<void>("null").at(45);
inline constexpr auto set_current_webview_focus = async_command("set_current_webview_focus", webview()).returns<void>("null").at(46);
inline constexpr auto set_window_focus = async_command("set_window_focus", app_handle("appHandle"), arg::of<std::string>("label")).returns<void>("null").at(47);
inline constexpr auto create_tooltip = async_command("create_tooltip", app_handle("appHandle"), window(), arg::of<std::int32_t>("x"), arg::of<std::int32_t>("y"), arg::of<std::string>("text"), optional_arg<types::args::TooltipPosition>("position")).returns<types::args::Tooltip>("record Tooltip", Failure::Error).at(48);
inline constexpr auto delete_tooltip = async_command("delete_tooltip", app_handle("appHandle"), arg::of<types::args::Tooltip>("tooltip")).returns<void>("null", Failure::Error).at(49);
// clang-format on

} // namespace merivane::commands::rows

namespace merivane::commands::rows {

// Every row above, in the command table's order; all_rows.hpp visits the areas in turn.
template <class F>
constexpr void for_each_window_row(F&& f) {
    f(set_display_mode);
    f(disable_window_transitions);
    f(raise_window_level);
    f(reveal_main_window);
    f(show_window_without_focus);
    f(attach_window_to_parent);
    f(detach_window_from_parent);
    f(present_attached_window);
    f(conceal_attached_window);
    f(get_active_window_label);
    f(fold_main_window);
    f(hide_native_app);
    f(close_native_app);
    f(list_native_apps);
    f(list_attachable_native_windows);
    f(enumerate_os_windows);
    f(attach_native_window);
    f(make_screenshot);
    f(get_os_application_list);
    f(launch_native_app);
    f(show_native_window);
    f(hide_native_window);
    f(focus_native_window);
    f(set_native_window_bounds);
    f(close_native_window);
    f(show_native_app);
    f(set_current_window_focus);
    f(set_current_webview_focus);
    f(set_window_focus);
    f(create_tooltip);
    f(delete_tooltip);
}

} // namespace merivane::commands::rows
