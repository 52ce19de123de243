#pragma once

// Typed rows of the commands of browser tabs, pages, extensions, downloads, passwords and site permissions.

#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
inline constexpr auto get_tabs_in_memory = sync_command("get_tabs_in_memory").returns<std::vector<std::string>>("list of strings");
inline constexpr auto format_browser_urls = async_command("format_browser_urls", arg<std::vector<std::string>>("urls")).returns<std::vector<types::events::BrowserUrlPresentation>>("list of BrowserUrlPresentation");
inline constexpr auto reload_page = sync_command("reload_page", arg<std::string>("id")).returns<void>("null");
inline constexpr auto go_back_page = sync_command("go_back_page", arg<std::string>("id")).returns<void>("null");
inline constexpr auto go_forward_page = sync_command("go_forward_page", arg<std::string>("id")).returns<void>("null");
inline constexpr auto set_browser_rect = sync_command("set_browser_rect", arg<std::string>("id"), arg<std::int32_t>("x"), arg<std::int32_t>("y"), arg<std::int32_t>("width"), arg<std::int32_t>("height"), optional_arg<types::args::BrowserPositionAnchor>("positionAnchor")).returns<void>("null");
inline constexpr auto stop_load_page = sync_command("stop_load_page", arg<std::string>("id")).returns<void>("null");
inline constexpr auto edit_browser_link = sync_command("edit_browser_link", arg<std::string>("id"), arg<std::string>("newUrl")).returns<void>("null");
inline constexpr auto execute_browser_script = sync_command("execute_browser_script", arg<types::args::ScriptInputs>("input")).returns<void>("null", Failure::Error);
inline constexpr auto resolve_password_import_conflicts = async_command("resolve_password_import_conflicts", arg<types::args::ImportConflictAction>("action"), optional_arg<std::vector<std::int32_t>>("indices")).returns<bool>("bool");
inline constexpr auto set_mute_browser = sync_command("set_mute_browser", arg<std::string>("id"), arg<bool>("mute")).returns<void>("null");
inline constexpr auto is_mute = async_command("is_mute", arg<std::string>("id")).returns<bool>("bool", Failure::Error);
inline constexpr auto get_browser_link = sync_command("get_browser_link", arg<std::string>("id")).returns<std::optional<std::string>>("optional string");
inline constexpr auto list_extensions = async_command("list_extensions").returns<std::vector<types::ExtensionInfo>>("list of ExtensionInfo");
inline constexpr auto get_extension = async_command("get_extension", arg<std::string>("id")).returns<std::optional<types::ExtensionInfo>>("optional record ExtensionInfo");
inline constexpr auto set_extension_enabled = async_command("set_extension_enabled", arg<std::string>("id"), arg<bool>("enabled")).returns<types::ExtensionOpStatus>("enum ExtensionOpStatus");
inline constexpr auto uninstall_extension = async_command("uninstall_extension", arg<std::string>("id")).returns<types::ExtensionOpStatus>("enum ExtensionOpStatus");
inline constexpr auto show_extension_popup = async_command("show_extension_popup", arg<std::string>("browserId"), arg<std::string>("extId"), arg<std::int32_t>("x"), arg<std::int32_t>("y"), arg<std::int32_t>("width"), arg<std::int32_t>("height")).returns<std::int32_t>("i32");
inline constexpr auto click_extension_action = async_command("click_extension_action", arg<std::string>("browserId"), arg<std::string>("extId"), arg<std::int32_t>("x"), arg<std::int32_t>("y"), arg<std::int32_t>("width"), arg<std::int32_t>("height")).returns<types::ExtensionActionResult>("enum ExtensionActionResult");
inline constexpr auto get_extension_action_icon = async_command("get_extension_action_icon", arg<std::string>("browserId"), arg<std::string>("extId")).returns<std::optional<std::string>>("optional string");
inline constexpr auto get_extension_action_badge = async_command("get_extension_action_badge", arg<std::string>("browserId"), arg<std::string>("extId")).returns<std::optional<types::ExtensionActionBadge>>("optional record ExtensionActionBadge");
inline constexpr auto get_extension_action_context_menu = async_command("get_extension_action_context_menu", arg<std::string>("browserId"), arg<std::string>("extId")).returns<std::vector<types::ExtensionMenuItem>>("list of ExtensionMenuItem");
inline constexpr auto execute_extension_action_context_menu = async_command("execute_extension_action_context_menu", arg<std::string>("browserId"), arg<std::string>("extId"), arg<std::string>("itemId")).returns<bool>("bool");
inline constexpr auto close_extension_popup = sync_command("close_extension_popup", arg<std::string>("browserId"), arg<std::string>("extId")).returns<void>("null");
inline constexpr auto close_all_extension_popups = sync_command("close_all_extension_popups", arg<std::string>("browserId")).returns<void>("null");
inline constexpr auto list_site_permissions = async_command("list_site_permissions", arg<std::string>("id")).returns<std::vector<types::SitePermission>>("list of SitePermission");
inline constexpr auto set_site_permission = async_command("set_site_permission", arg<std::string>("id"), arg<std::string>("key"), arg<types::SitePermissionValue>("value")).returns<bool>("bool");
inline constexpr auto reset_site_permissions = async_command("reset_site_permissions", arg<std::string>("id")).returns<bool>("bool");
inline constexpr auto new_download = sync_command("new_download", arg<std::string>("url"), arg<std::string>("contextId"), arg<std::string>("profileId")).returns<void>("null");
inline constexpr auto stop_download = sync_command("stop_download", arg<std::string>("id")).returns<void>("null");
inline constexpr auto pause_download = sync_command("pause_download", arg<std::string>("id")).returns<void>("null");
inline constexpr auto resume_download = sync_command("resume_download", arg<std::string>("id")).returns<void>("null");
inline constexpr auto cancel_all_downloads = sync_command("cancel_all_downloads").returns<std::uint64_t>("u64");
inline constexpr auto has_active_downloads = sync_command("has_active_downloads").returns<bool>("bool");
inline constexpr auto get_all_passwords = async_command("get_all_passwords").returns<std::vector<types::PasswordEntryData>>("list of PasswordEntryData", Failure::Error);
inline constexpr auto add_password_entry = async_command("add_password_entry", arg<std::string>("url"), arg<std::string>("username"), arg<std::string>("password"), arg<std::string>("note")).returns<types::PasswordOperationResult>("record PasswordOperationResult");
inline constexpr auto update_password_entry = async_command("update_password_entry", arg<std::string>("url"), arg<std::string>("username"), arg<std::string>("password"), arg<std::string>("note")).returns<types::PasswordOperationResult>("record PasswordOperationResult");
inline constexpr auto remove_password_entry = async_command("remove_password_entry", arg<std::string>("url"), arg<std::string>("username")).returns<types::PasswordOperationResult>("record PasswordOperationResult");
inline constexpr auto pick_and_import_passwords_csv = async_command("pick_and_import_passwords_csv", app_handle("app"), window()).returns<types::EventPasswordImportComplete>("record EventPasswordImportComplete", Failure::Error);
inline constexpr auto search_file_browser = sync_command("search_file_browser", window(), arg<std::string>("rootStr"), arg<std::string>("searchString"), optional_arg<std::uint64_t>("maxDepth"), arg<std::vector<std::string>>("filter")).returns<types::SearchEventData>("record SearchEventData (the started event)", Failure::Error);
inline constexpr auto stop_search_file_browser = sync_command("stop_search_file_browser", window(), optional_arg<std::string>("rootStr"), optional_arg<std::string>("searchString")).returns<types::SearchEventData>("record SearchEventData (the cancelled event)", Failure::Error);
inline constexpr auto create_browser_tab = sync_command("create_browser_tab", arg<std::string>("id"), arg<std::string>("url"), arg<std::string>("profileId"), optional_arg<std::string>("contextId"), arg<types::args::Rect>("rect"), arg<types::args::ScrollPoint>("scrollPos"), optional_arg<std::string>("userAgent"), optional_arg<std::string>("attachTo"), optional_arg<std::vector<types::args::TabScript>>("scripts"), optional_arg<types::args::BrowserPositionAnchor>("positionAnchor")).returns<bool>("bool");
inline constexpr auto switch_context_cef_profile = async_command("switch_context_cef_profile", state("DbState", "state"), arg<std::string>("contextId"), arg<std::string>("cefProfileId")).returns<std::vector<types::events::CloseBrowserTabResult>>("list of CloseBrowserTabResult", Failure::Text);
inline constexpr auto switch_context_profile = async_command("switch_context_profile", arg<std::string>("contextId"), arg<std::string>("profileId")).returns<std::vector<types::events::CloseBrowserTabResult>>("list of CloseBrowserTabResult");
inline constexpr auto close_context_tabs = async_command("close_context_tabs", arg<std::string>("contextId")).returns<std::vector<types::events::CloseBrowserTabResult>>("list of CloseBrowserTabResult");
inline constexpr auto open_browser_tab = sync_command("open_browser_tab", app_handle("appHandle"), arg<std::string>("id")).returns<void>("null");
inline constexpr auto hide_browser_tab = sync_command("hide_browser_tab", arg<std::string>("id")).returns<void>("null");
inline constexpr auto close_browser_tab = sync_command("close_browser_tab", arg<std::string>("id")).returns<types::args::ScrollPoint>("record ScrollPoint");
inline constexpr auto close_browser_tabs = sync_command("close_browser_tabs", arg<std::vector<std::string>>("ids")).returns<std::vector<types::events::CloseBrowserTabResult>>("list of CloseBrowserTabResult");
inline constexpr auto hide_browser_tabs = sync_command("hide_browser_tabs", arg<std::vector<std::string>>("ids")).returns<std::vector<types::events::CloseBrowserTabResult>>("list of CloseBrowserTabResult");
// clang-format on

} // namespace merivane::commands::rows
