#pragma once

// Typed rows of the commands of browser tabs, pages, extensions, downloads, passwords, site
// permissions and the active context.

#include "commands/rows/docs.hpp"
#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
inline constexpr auto get_tabs_in_memory = sync_command("get_tabs_in_memory").returns<std::vector<std::string>>("list of strings").at(65);
inline constexpr auto format_browser_urls = async_command("format_browser_urls", arg::of<std::vector<std::string>>("urls")).returns<std::optional<std::vector<std::optional<types::events::BrowserUrlPresentation>>>>("list of BrowserUrlPresentation").declares<std::optional<std::vector<std::optional<types::events::BrowserUrlPresentation>>>>().doc(docs::format_browser_urls).at(66);
inline constexpr auto reload_page = sync_command("reload_page", arg::of<std::string>("id")).returns<void>("null").at(67);
inline constexpr auto go_back_page = sync_command("go_back_page", arg::of<std::string>("id")).returns<void>("null").at(68);
inline constexpr auto go_forward_page = sync_command("go_forward_page", arg::of<std::string>("id")).returns<void>("null").at(69);
inline constexpr auto set_browser_rect = sync_command("set_browser_rect", arg::of<std::string>("id"), arg::of<std::int32_t>("x"), arg::of<std::int32_t>("y"), arg::of<std::int32_t>("width"), arg::of<std::int32_t>("height"), optional_arg<types::args::BrowserPositionAnchor>("positionAnchor")).returns<void>("null").at(70);
inline constexpr auto stop_load_page = sync_command("stop_load_page", arg::of<std::string>("id")).returns<void>("null").at(71);
inline constexpr auto edit_browser_link = sync_command("edit_browser_link", arg::of<std::string>("id"), arg::of<std::string>("newUrl")).returns<void>("null").at(72);
inline constexpr auto execute_browser_script = sync_command("execute_browser_script", arg::of<types::args::ScriptInputs>("input")).returns<void>("null", Failure::Error).at(73);
inline constexpr auto resolve_password_import_conflicts = async_command("resolve_password_import_conflicts", arg::of<types::args::ImportConflictAction>("action"), optional_arg<std::vector<std::int32_t>>("indices")).returns<bool>("bool").at(101);
inline constexpr auto set_mute_browser = sync_command("set_mute_browser", arg::of<std::string>("id"), arg::of<bool>("mute")).returns<void>("null").at(123);
inline constexpr auto is_mute = async_command("is_mute", arg::of<std::string>("id")).returns<bool>("bool", Failure::Error).at(124);
inline constexpr auto get_browser_link = sync_command("get_browser_link", arg::of<std::string>("id").view()).returns<std::optional<std::string>>("optional string").at(126);
inline constexpr auto list_extensions = async_command("list_extensions").returns<std::vector<types::ExtensionInfo>>("list of ExtensionInfo").at(75);
inline constexpr auto get_extension = async_command("get_extension", arg::of<std::string>("id")).returns<std::optional<types::ExtensionInfo>>("optional record ExtensionInfo").at(76);
inline constexpr auto set_extension_enabled = async_command("set_extension_enabled", arg::of<std::string>("id"), arg::of<bool>("enabled")).returns<types::ExtensionOpStatus>("enum ExtensionOpStatus").at(77);
inline constexpr auto uninstall_extension = async_command("uninstall_extension", arg::of<std::string>("id")).returns<types::ExtensionOpStatus>("enum ExtensionOpStatus").at(78);
inline constexpr auto show_extension_popup = async_command("show_extension_popup", arg::of<std::string>("browserId"), arg::of<std::string>("extId"), arg::of<std::int32_t>("x"), arg::of<std::int32_t>("y"), arg::of<std::int32_t>("width"), arg::of<std::int32_t>("height")).returns<std::int32_t>("i32").at(79);
inline constexpr auto click_extension_action = async_command("click_extension_action", arg::of<std::string>("browserId"), arg::of<std::string>("extId"), arg::of<std::int32_t>("x"), arg::of<std::int32_t>("y"), arg::of<std::int32_t>("width"), arg::of<std::int32_t>("height")).returns<types::ExtensionActionResult>("enum ExtensionActionResult").at(80);
inline constexpr auto get_extension_action_icon = async_command("get_extension_action_icon", arg::of<std::string>("browserId"), arg::of<std::string>("extId")).returns<std::optional<std::string>>("optional string").at(81);
inline constexpr auto get_extension_action_badge = async_command("get_extension_action_badge", arg::of<std::string>("browserId"), arg::of<std::string>("extId")).returns<std::optional<types::ExtensionActionBadge>>("optional record ExtensionActionBadge").at(82);
inline constexpr auto get_extension_action_context_menu = async_command("get_extension_action_context_menu", arg::of<std::string>("browserId"), arg::of<std::string>("extId")).returns<std::vector<types::ExtensionMenuItem>>("list of ExtensionMenuItem").at(83);
inline constexpr auto execute_extension_action_context_menu = async_command("execute_extension_action_context_menu", arg::of<std::string>("browserId"), arg::of<std::string>("extId"), arg::of<std::string>("itemId")).returns<bool>("bool").at(84);
inline constexpr auto close_extension_popup = sync_command("close_extension_popup", arg::of<std::string>("browserId"), arg::of<std::string>("extId")).returns<void>("null").at(85);
inline constexpr auto close_all_extension_popups = sync_command("close_all_extension_popups", arg::of<std::string>("browserId")).returns<void>("null").at(86);
inline constexpr auto list_site_permissions = async_command("list_site_permissions", arg::of<std::string>("id")).returns<std::vector<types::SitePermission>>("list of SitePermission").at(87);
inline constexpr auto set_site_permission = async_command("set_site_permission", arg::of<std::string>("id"), arg::of<std::string>("key"), arg::of<types::SitePermissionValue>("value")).returns<bool>("bool").at(88);
inline constexpr auto reset_site_permissions = async_command("reset_site_permissions", arg::of<std::string>("id")).returns<bool>("bool").at(89);
inline constexpr auto new_download = sync_command("new_download", arg::of<std::string>("url"), arg::of<std::string>("contextId"), arg::of<std::string>("profileId")).returns<void>("null").doc(docs::new_download).at(90);
inline constexpr auto stop_download = sync_command("stop_download", arg::of<std::string>("id")).returns<void>("null").at(91);
inline constexpr auto pause_download = sync_command("pause_download", arg::of<std::string>("id")).returns<void>("null").at(92);
inline constexpr auto resume_download = sync_command("resume_download", arg::of<std::string>("id")).returns<void>("null").at(93);
inline constexpr auto cancel_all_downloads = sync_command("cancel_all_downloads").returns<std::uint64_t>("u64").declares<wire::Usize>().at(94);
inline constexpr auto has_active_downloads = sync_command("has_active_downloads").returns<bool>("bool").at(95);
inline constexpr auto get_all_passwords = async_command("get_all_passwords").returns<std::vector<types::PasswordEntryData>>("list of PasswordEntryData", Failure::Error).at(96);
inline constexpr auto add_password_entry = async_command("add_password_entry", arg::of<std::string>("url"), arg::of<std::string>("username"), arg::of<std::string>("password"), arg::of<std::string>("note")).returns<types::PasswordOperationResult>("record PasswordOperationResult").at(97);
inline constexpr auto update_password_entry = async_command("update_password_entry", arg::of<std::string>("url"), arg::of<std::string>("username"), arg::of<std::string>("password"), arg::of<std::string>("note")).returns<types::PasswordOperationResult>("record PasswordOperationResult").at(98);
inline constexpr auto remove_password_entry = async_command("remove_password_entry", arg::of<std::string>("url"), arg::of<std::string>("username")).returns<types::PasswordOperationResult>("record PasswordOperationResult").at(99);
inline constexpr auto pick_and_import_passwords_csv = async_command("pick_and_import_passwords_csv", app_handle("app"), window()).returns<std::optional<types::EventPasswordImportComplete>>("record EventPasswordImportComplete", Failure::Error).declares<Outcome<std::optional<types::EventPasswordImportComplete>, types::Error>>().doc(docs::pick_and_import_passwords_csv).at(100);
inline constexpr auto create_browser_tab = sync_command("create_browser_tab", arg::of<std::string>("id").view(), arg::of<std::string>("url").view(), arg::of<std::string>("profileId"), optional_arg<std::string>("contextId"), arg::of<types::args::Rect>("rect"), arg::of<types::args::ScrollPoint>("scrollPos"), optional_arg<std::string>("userAgent"), optional_arg<std::string>("attachTo"), optional_arg<std::vector<types::args::TabScript>>("scripts"), optional_arg<types::args::BrowserPositionAnchor>("positionAnchor")).returns<bool>("bool").doc(docs::create_browser_tab).at(56);
inline constexpr auto switch_context_profile = async_command("switch_context_profile", arg::of<std::string>("contextId"), arg::of<std::string>("profileId")).returns<std::vector<types::events::CloseBrowserTabResult>>("list of CloseBrowserTabResult").doc(docs::switch_context_profile).at(58);
inline constexpr auto close_context_tabs = async_command("close_context_tabs", arg::of<std::string>("contextId")).returns<std::vector<types::events::CloseBrowserTabResult>>("list of CloseBrowserTabResult").doc(docs::close_context_tabs).at(59);
inline constexpr auto open_browser_tab = sync_command("open_browser_tab", app_handle("appHandle"), arg::of<std::string>("id")).returns<void>("null").at(60);
inline constexpr auto hide_browser_tab = sync_command("hide_browser_tab", arg::of<std::string>("id")).returns<void>("null").at(61);
inline constexpr auto close_browser_tab = sync_command("close_browser_tab", arg::of<std::string>("id")).returns<types::args::ScrollPoint>("record ScrollPoint").declares<Outcome<types::args::ScrollPoint, types::Error>>().at(62);
inline constexpr auto close_browser_tabs = sync_command("close_browser_tabs", arg::of<std::vector<std::string>>("ids")).returns<std::vector<types::events::CloseBrowserTabResult>>("list of CloseBrowserTabResult").declares<Outcome<std::vector<types::events::CloseBrowserTabResult>, types::Error>>().at(63);
inline constexpr auto hide_browser_tabs = sync_command("hide_browser_tabs", arg::of<std::vector<std::string>>("ids")).returns<std::vector<types::events::CloseBrowserTabResult>>("list of CloseBrowserTabResult").declares<Outcome<std::vector<types::events::CloseBrowserTabResult>, types::Error>>().doc(docs::hide_browser_tabs).at(64);
inline constexpr auto sync_active_context = sync_command("sync_active_context", arg::of<types::args::ActiveContextTransition>("transition")).returns<void>("null").at(145);
// clang-format on

} // namespace merivane::commands::rows

namespace merivane::commands::rows {

// Every row above, in the command table's order; all_rows.hpp visits the areas in turn.
template <class F>
constexpr void for_each_browser_row(F&& f) {
    f(get_tabs_in_memory);
    f(format_browser_urls);
    f(reload_page);
    f(go_back_page);
    f(go_forward_page);
    f(set_browser_rect);
    f(stop_load_page);
    f(edit_browser_link);
    f(execute_browser_script);
    f(resolve_password_import_conflicts);
    f(set_mute_browser);
    f(is_mute);
    f(get_browser_link);
    f(list_extensions);
    f(get_extension);
    f(set_extension_enabled);
    f(uninstall_extension);
    f(show_extension_popup);
    f(click_extension_action);
    f(get_extension_action_icon);
    f(get_extension_action_badge);
    f(get_extension_action_context_menu);
    f(execute_extension_action_context_menu);
    f(close_extension_popup);
    f(close_all_extension_popups);
    f(list_site_permissions);
    f(set_site_permission);
    f(reset_site_permissions);
    f(new_download);
    f(stop_download);
    f(pause_download);
    f(resume_download);
    f(cancel_all_downloads);
    f(has_active_downloads);
    f(get_all_passwords);
    f(add_password_entry);
    f(update_password_entry);
    f(remove_password_entry);
    f(pick_and_import_passwords_csv);
    f(create_browser_tab);
    f(switch_context_profile);
    f(close_context_tabs);
    f(open_browser_tab);
    f(hide_browser_tab);
    f(close_browser_tab);
    f(close_browser_tabs);
    f(hide_browser_tabs);
    f(sync_active_context);
}

} // namespace merivane::commands::rows
