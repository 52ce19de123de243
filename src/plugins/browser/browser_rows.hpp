#pragma once

// Typed rows of the commands of browser tabs, pages, extensions, downloads, passwords, site
// permissions and the active context.

#include "commands/rows/docs.hpp"
#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
#define MERIVANE_BROWSER_ROWS(ROW) \
    ROW(get_tabs_in_memory, sync_command("get_tabs_in_memory").returns<std::vector<std::string>>("list of strings").at(65)) \
    ROW(format_browser_urls, async_command("format_browser_urls", arg::of<std::vector<std::string>>("urls")).returns<std::optional<std::vector<std::optional<types::events::BrowserUrlPresentation>>>>("list of BrowserUrlPresentation").declares<std::optional<std::vector<std::optional<types::events::BrowserUrlPresentation>>>>().doc(docs::format_browser_urls).at(66)) \
    ROW(reload_page, sync_command("reload_page", arg::of<std::string>("id")).returns<void>("null").at(67)) \
    ROW(go_back_page, sync_command("go_back_page", arg::of<std::string>("id")).returns<void>("null").at(68)) \
    ROW(go_forward_page, sync_command("go_forward_page", arg::of<std::string>("id")).returns<void>("null").at(69)) \
    ROW(set_browser_rect, sync_command("set_browser_rect", arg::of<std::string>("id"), arg::of<std::int32_t>("x"), arg::of<std::int32_t>("y"), arg::of<std::int32_t>("width"), arg::of<std::int32_t>("height"), optional_arg<types::args::BrowserPositionAnchor>("positionAnchor")).returns<void>("null").at(70)) \
    ROW(stop_load_page, sync_command("stop_load_page", arg::of<std::string>("id")).returns<void>("null").at(71)) \
    ROW(edit_browser_link, sync_command("edit_browser_link", arg::of<std::string>("id"), arg::of<std::string>("newUrl")).returns<void>("null").at(72)) \
    ROW(execute_browser_script, sync_command("execute_browser_script", arg::of<types::args::ScriptInputs>("input")).returns<void>("null", Failure::Error).at(73)) \
    ROW(resolve_password_import_conflicts, async_command("resolve_password_import_conflicts", arg::of<types::args::ImportConflictAction>("action"), optional_arg<std::vector<std::int32_t>>("indices")).returns<bool>("bool").at(101)) \
    ROW(set_mute_browser, sync_command("set_mute_browser", arg::of<std::string>("id"), arg::of<bool>("mute")).returns<void>("null").at(123)) \
    ROW(is_mute, async_command("is_mute", arg::of<std::string>("id")).returns<bool>("bool", Failure::Error).at(124)) \
    ROW(get_browser_link, sync_command("get_browser_link", arg::of<std::string>("id").view()).returns<std::optional<std::string>>("optional string").at(126)) \
    ROW(list_extensions, async_command("list_extensions").returns<std::vector<types::ExtensionInfo>>("list of ExtensionInfo").at(75)) \
    ROW(get_extension, async_command("get_extension", arg::of<std::string>("id")).returns<std::optional<types::ExtensionInfo>>("optional record ExtensionInfo").at(76)) \
    ROW(set_extension_enabled, async_command("set_extension_enabled", arg::of<std::string>("id"), arg::of<bool>("enabled")).returns<types::ExtensionOpStatus>("enum ExtensionOpStatus").at(77)) \
    ROW(uninstall_extension, async_command("uninstall_extension", arg::of<std::string>("id")).returns<types::ExtensionOpStatus>("enum ExtensionOpStatus").at(78)) \
    ROW(show_extension_popup, async_command("show_extension_popup", arg::of<std::string>("browserId"), arg::of<std::string>("extId"), arg::of<std::int32_t>("x"), arg::of<std::int32_t>("y"), arg::of<std::int32_t>("width"), arg::of<std::int32_t>("height")).returns<std::int32_t>("i32").at(79)) \
    ROW(click_extension_action, async_command("click_extension_action", arg::of<std::string>("browserId"), arg::of<std::string>("extId"), arg::of<std::int32_t>("x"), arg::of<std::int32_t>("y"), arg::of<std::int32_t>("width"), arg::of<std::int32_t>("height")).returns<types::ExtensionActionResult>("enum ExtensionActionResult").at(80)) \
    ROW(get_extension_action_icon, async_command("get_extension_action_icon", arg::of<std::string>("browserId"), arg::of<std::string>("extId")).returns<std::optional<std::string>>("optional string").at(81)) \
    ROW(get_extension_action_badge, async_command("get_extension_action_badge", arg::of<std::string>("browserId"), arg::of<std::string>("extId")).returns<std::optional<types::ExtensionActionBadge>>("optional record ExtensionActionBadge").at(82)) \
    ROW(get_extension_action_context_menu, async_command("get_extension_action_context_menu", arg::of<std::string>("browserId"), arg::of<std::string>("extId")).returns<std::vector<types::ExtensionMenuItem>>("list of ExtensionMenuItem").at(83)) \
    ROW(execute_extension_action_context_menu, async_command("execute_extension_action_context_menu", arg::of<std::string>("browserId"), arg::of<std::string>("extId"), arg::of<std::string>("itemId")).returns<bool>("bool").at(84)) \
    ROW(close_extension_popup, sync_command("close_extension_popup", arg::of<std::string>("browserId"), arg::of<std::string>("extId")).returns<void>("null").at(85)) \
    ROW(close_all_extension_popups, sync_command("close_all_extension_popups", arg::of<std::string>("browserId")).returns<void>("null").at(86)) \
    ROW(list_site_permissions, async_command("list_site_permissions", arg::of<std::string>("id")).returns<std::vector<types::SitePermission>>("list of SitePermission").at(87)) \
    ROW(set_site_permission, async_command("set_site_permission", arg::of<std::string>("id"), arg::of<std::string>("key"), arg::of<types::SitePermissionValue>("value")).returns<bool>("bool").at(88)) \
    ROW(reset_site_permissions, async_command("reset_site_permissions", arg::of<std::string>("id")).returns<bool>("bool").at(89)) \
    ROW(new_download, sync_command("new_download", arg::of<std::string>("url"), arg::of<std::string>("contextId"), arg::of<std::string>("profileId")).returns<void>("null").doc(docs::new_download).at(90)) \
    ROW(stop_download, sync_command("stop_download", arg::of<std::string>("id")).returns<void>("null").at(91)) \
    ROW(pause_download, sync_command("pause_download", arg::of<std::string>("id")).returns<void>("null").at(92)) \
    ROW(resume_download, sync_command("resume_download", arg::of<std::string>("id")).returns<void>("null").at(93)) \
    ROW(cancel_all_downloads, sync_command("cancel_all_downloads").returns<std::uint64_t>("u64").declares<wire::Usize>().at(94)) \
    ROW(has_active_downloads, sync_command("has_active_downloads").returns<bool>("bool").at(95)) \
    ROW(get_all_passwords, async_command("get_all_passwords").returns<std::vector<types::PasswordEntryData>>("list of PasswordEntryData", Failure::Error).at(96)) \
    ROW(add_password_entry, async_command("add_password_entry", arg::of<std::string>("url"), arg::of<std::string>("username"), arg::of<std::string>("password"), arg::of<std::string>("note")).returns<types::PasswordOperationResult>("record PasswordOperationResult").at(97)) \
    ROW(update_password_entry, async_command("update_password_entry", arg::of<std::string>("url"), arg::of<std::string>("username"), arg::of<std::string>("password"), arg::of<std::string>("note")).returns<types::PasswordOperationResult>("record PasswordOperationResult").at(98)) \
    ROW(remove_password_entry, async_command("remove_password_entry", arg::of<std::string>("url"), arg::of<std::string>("username")).returns<types::PasswordOperationResult>("record PasswordOperationResult").at(99)) \
    ROW(pick_and_import_passwords_csv, async_command("pick_and_import_passwords_csv", app_handle("app"), window()).returns<std::optional<types::EventPasswordImportComplete>>("record EventPasswordImportComplete", Failure::Error).declares<Outcome<std::optional<types::EventPasswordImportComplete>, types::Error>>().doc(docs::pick_and_import_passwords_csv).at(100)) \
    ROW(create_browser_tab, sync_command("create_browser_tab", arg::of<std::string>("id").view(), arg::of<std::string>("url").view(), arg::of<std::string>("profileId"), optional_arg<std::string>("contextId"), arg::of<types::args::Rect>("rect"), arg::of<types::args::ScrollPoint>("scrollPos"), optional_arg<std::string>("userAgent"), optional_arg<std::string>("attachTo"), optional_arg<std::vector<types::args::TabScript>>("scripts"), optional_arg<types::args::BrowserPositionAnchor>("positionAnchor")).returns<bool>("bool").doc(docs::create_browser_tab).at(56)) \
    ROW(switch_context_profile, async_command("switch_context_profile", arg::of<std::string>("contextId"), arg::of<std::string>("profileId")).returns<std::vector<types::events::CloseBrowserTabResult>>("list of CloseBrowserTabResult").doc(docs::switch_context_profile).at(58)) \
    ROW(close_context_tabs, async_command("close_context_tabs", arg::of<std::string>("contextId")).returns<std::vector<types::events::CloseBrowserTabResult>>("list of CloseBrowserTabResult").doc(docs::close_context_tabs).at(59)) \
    ROW(open_browser_tab, sync_command("open_browser_tab", app_handle("appHandle"), arg::of<std::string>("id")).returns<void>("null").at(60)) \
    ROW(hide_browser_tab, sync_command("hide_browser_tab", arg::of<std::string>("id")).returns<void>("null").at(61)) \
    ROW(close_browser_tab, sync_command("close_browser_tab", arg::of<std::string>("id")).returns<types::args::ScrollPoint>("record ScrollPoint").declares<Outcome<types::args::ScrollPoint, types::Error>>().at(62)) \
    ROW(close_browser_tabs, sync_command("close_browser_tabs", arg::of<std::vector<std::string>>("ids")).returns<std::vector<types::events::CloseBrowserTabResult>>("list of CloseBrowserTabResult").declares<Outcome<std::vector<types::events::CloseBrowserTabResult>, types::Error>>().at(63)) \
    ROW(hide_browser_tabs, sync_command("hide_browser_tabs", arg::of<std::vector<std::string>>("ids")).returns<std::vector<types::events::CloseBrowserTabResult>>("list of CloseBrowserTabResult").declares<Outcome<std::vector<types::events::CloseBrowserTabResult>, types::Error>>().doc(docs::hide_browser_tabs).at(64)) \
    ROW(sync_active_context, sync_command("sync_active_context", arg::of<types::args::ActiveContextTransition>("transition")).returns<void>("null").at(145))
MERIVANE_ROWS(browser, MERIVANE_BROWSER_ROWS)
// clang-format on

} // namespace merivane::commands::rows
