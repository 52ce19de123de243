#include "plugins/browser/shutdown/services_install.hpp"

#include "commands/command_registry.hpp"
#include "commands/command_wrapper.hpp"
#include "commands/install.hpp"
#include "commands/ports/analytics_ports.hpp"
#include "commands/ports/browser_ports.hpp"
#include "commands/ports/notification_ports.hpp"
#include "plugins/browser/browser_rows.hpp"
#include "plugins/browser/downloads/registry.hpp"
#include "plugins/browser/extensions/manager.hpp"
#include "plugins/browser/password_manager/csv_import.hpp"
#include "plugins/browser/password_manager/password_host.hpp"
#include "plugins/browser/plugin.hpp"
#include "plugins/browser/program_hosts.hpp"
#include "plugins/browser/site_permissions/site_permissions.hpp"
#include "types/browser/browser_command_records.hpp"
#include "types/browser/browser_records.hpp"

namespace merivane::browser {

using commands::CommandContext;
using commands::CommandResult;

namespace {

// The bodies over the browser's state: downloads and site permissions.
void register_browser_state_commands(commands::CommandRegistry& registry, commands::PortRef<BrowserArea> browser,
                                     const site_permissions::SitePermissionHost& site_host) {
    namespace rows = commands::rows;
    // Downloads.
    registry.add(rows::new_download, [browser](const CommandContext&, std::string url, std::string context_id,
                                        std::string profile_id) -> CommandResult<void> {
        browser->state->downloads()->new_download(std::move(url), std::move(context_id), std::move(profile_id));
        return {};
    });
    registry.add(rows::stop_download, [browser](const CommandContext&, std::string id) -> CommandResult<void> {
        browser->state->downloads()->stop_download(id);
        return {};
    });
    registry.add(rows::pause_download, [browser](const CommandContext&, std::string id) -> CommandResult<void> {
        browser->state->downloads()->pause_download(id);
        return {};
    });
    registry.add(rows::resume_download, [browser](const CommandContext&, std::string id) -> CommandResult<void> {
        browser->state->downloads()->resume_download(id);
        return {};
    });
    registry.add(rows::cancel_all_downloads, [browser](const CommandContext&) -> CommandResult<std::uint64_t> {
        return static_cast<std::uint64_t>(browser->state->downloads()->cancel_all_downloads());
    });
    registry.add(rows::has_active_downloads,
                 [browser](const CommandContext&) -> CommandResult<bool> { return browser->state->downloads()->has_active_downloads(); });
    // Site permissions.
    registry.add(rows::list_site_permissions,
                 [site_host](const CommandContext&, std::string id) -> CommandResult<std::vector<types::SitePermission>> {
                     return site_permissions::list_site_permissions(site_host, id);
                 });
    registry.add(rows::set_site_permission, [site_host](const CommandContext&, std::string id, std::string key,
                                               types::SitePermissionValue value) -> CommandResult<bool> {
        return site_permissions::set_site_permission(site_host, id, key, value);
    });
    registry.add(rows::reset_site_permissions, [site_host](const CommandContext&, std::string id) -> CommandResult<bool> {
        return site_permissions::reset_site_permissions(site_host, id);
    });
}

void register_service_commands(commands::CommandRegistry& registry,
                               const std::shared_ptr<extensions::Extensions>& extension_state,
                               const std::shared_ptr<passwords::Passwords>& password_state) {
    namespace rows = commands::rows;
    // Passwords.
    registry.add(rows::get_all_passwords, [password_state](const CommandContext&) -> CommandResult<std::vector<types::PasswordEntryData>> {
        auto list = passwords::visit_all_passwords(*password_state);
        if (!list) return std::unexpected(std::move(list).error());
        return std::move(*list);
    });
    registry.add(rows::add_password_entry, [password_state](const CommandContext&, std::string url, std::string username,
                                              std::string password, std::string note) -> CommandResult<types::PasswordOperationResult> {
        return passwords::password_entry_ops(*password_state, passwords::PasswordOp::Add, std::move(url), std::move(username),
                                             std::move(password), std::move(note));
    });
    registry.add(rows::update_password_entry, [password_state](const CommandContext&, std::string url, std::string username,
                                                 std::string password, std::string note) -> CommandResult<types::PasswordOperationResult> {
        return passwords::password_entry_ops(*password_state, passwords::PasswordOp::Update, std::move(url), std::move(username),
                                             std::move(password), std::move(note));
    });
    registry.add(rows::remove_password_entry, [password_state](const CommandContext&, std::string url,
                                                 std::string username) -> CommandResult<types::PasswordOperationResult> {
        return passwords::password_entry_ops(*password_state, passwords::PasswordOp::Remove, std::move(url), std::move(username), {}, {});
    });
    registry.add(rows::pick_and_import_passwords_csv,
                 [password_state](const CommandContext&) -> CommandResult<std::optional<types::EventPasswordImportComplete>> {
                     auto outcome = passwords::pick_and_import_passwords_csv(*password_state);
                     if (!outcome) return std::unexpected(std::move(outcome).error());
                     return std::move(*outcome);
                 });
    registry.add(rows::resolve_password_import_conflicts,
                 [password_state](const CommandContext&, types::args::ImportConflictAction action,
                    std::optional<std::vector<std::int32_t>> indices) -> CommandResult<bool> {
                     return passwords::resolve_import_conflicts(*password_state, action, indices.value_or(std::vector<std::int32_t>{}));
                 });
    // Extensions.
    registry.add(rows::list_extensions, [extension_state](const CommandContext&) -> CommandResult<std::vector<types::ExtensionInfo>> {
        return extensions::list_extensions(*extension_state);
    });
    registry.add(rows::get_extension, [extension_state](const CommandContext&, std::string id) -> CommandResult<std::optional<types::ExtensionInfo>> {
        return extensions::get_extension(*extension_state, id);
    });
    registry.add(rows::set_extension_enabled, [extension_state](const CommandContext&, std::string id, bool enabled) -> CommandResult<types::ExtensionOpStatus> {
        return extensions::set_extension_enabled(*extension_state, id, enabled);
    });
    registry.add(rows::uninstall_extension, [extension_state](const CommandContext&, std::string id) -> CommandResult<types::ExtensionOpStatus> {
        return extensions::uninstall_extension(*extension_state, id);
    });
    registry.add(rows::show_extension_popup,
                 [extension_state](const CommandContext&, std::string browser_id, std::string ext_id, std::int32_t x, std::int32_t y,
                    std::int32_t width, std::int32_t height) -> CommandResult<std::int32_t> {
                     return extensions::show_extension_popup(*extension_state, browser_id, ext_id, {x, y, width, height});
                 });
    registry.add(rows::click_extension_action,
                 [extension_state](const CommandContext&, std::string browser_id, std::string ext_id, std::int32_t x, std::int32_t y,
                    std::int32_t width, std::int32_t height) -> CommandResult<types::ExtensionActionResult> {
                     return extensions::click_extension_action(*extension_state, browser_id, ext_id, {x, y, width, height});
                 });
    registry.add(rows::get_extension_action_icon, [extension_state](const CommandContext&, std::string browser_id,
                                                     std::string ext_id) -> CommandResult<std::optional<std::string>> {
        return extensions::get_extension_action_icon(*extension_state, browser_id, ext_id);
    });
    registry.add(rows::get_extension_action_badge,
                 [extension_state](const CommandContext&, std::string browser_id,
                    std::string ext_id) -> CommandResult<std::optional<types::ExtensionActionBadge>> {
                     return extensions::get_extension_action_badge(*extension_state, browser_id, ext_id);
                 });
    registry.add(rows::get_extension_action_context_menu,
                 [extension_state](const CommandContext&, std::string browser_id,
                    std::string ext_id) -> CommandResult<std::vector<types::ExtensionMenuItem>> {
                     return extensions::get_extension_action_context_menu(*extension_state, browser_id, ext_id);
                 });
    registry.add(rows::execute_extension_action_context_menu,
                 [extension_state](const CommandContext&, std::string browser_id, std::string ext_id,
                    std::string item_id) -> CommandResult<bool> {
                     return extensions::execute_extension_action_context_menu(*extension_state, browser_id, ext_id, item_id);
                 });
    registry.add(rows::close_extension_popup,
                 [extension_state](const CommandContext&, std::string browser_id, std::string ext_id) -> CommandResult<void> {
                     extensions::close_extension_popup(*extension_state, browser_id, ext_id);
                     return {};
                 });
    registry.add(rows::close_all_extension_popups, [extension_state](const CommandContext&, std::string browser_id) -> CommandResult<void> {
        extensions::close_all_extension_popups(*extension_state, browser_id);
        return {};
    });
}

} // namespace

void install_services(commands::Install& in) {
    auto browser = in.use<BrowserArea>();
    // The state's running tab service, read once the assembly resolved the port.
    const auto tab_service = [browser] { return browser->state->tab_service(); };
    auto site_host = program_site_permission_host(tab_service);
    if (!in.whole(site_host)) return;
    register_browser_state_commands(in.commands(), browser, site_host);
    auto analytics = in.use<commands::ports::ProductAnalytics>();
    auto notifications = in.use<commands::ports::Notifications>();
    // The hosts reach the pages through the application this install's start step receives.
    auto app_slot = std::make_shared<AppSlot>();
    auto extension_host = program_extension_host(tab_service, app_slot);
    if (!in.whole(extension_host)) return;
    auto extension_state = std::make_shared<extensions::Extensions>(std::move(extension_host));
    in.manage(extension_state);
    auto password_host = program_password_host(tab_service, analytics, notifications, app_slot);
    if (!in.whole(password_host)) return;
    auto password_state = std::make_shared<passwords::Passwords>(std::move(password_host));
    in.manage(password_state);
    register_service_commands(in.commands(), extension_state, password_state);
    in.provide(commands::ports::BrowserServices{
        .downloads_active = [browser] { return browser->state->downloads()->has_active_downloads(); },
        .downloads_active_for_context = [browser](std::string_view id) { return browser->state->downloads()->active_downloads_for_context(id); },
        .downloads_active_for_profile = [browser](std::string_view id) { return browser->state->downloads()->active_downloads_for_profile(id); },
    });
    in.on(commands::Sequence::start, [app_slot](framework::AppHandle& app) -> Result<> {
        app_slot->set({.app = app});
        return {};
    });
}

} // namespace merivane::browser
