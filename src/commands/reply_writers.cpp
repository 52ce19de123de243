#include "commands/reply_writers.hpp"

namespace merivane::commands {

CommandOutcome serialize_get_tabs_in_memory_result(std::vector<std::string> ids) {
    return serialize_list_result(std::move(ids));
}
CommandOutcome serialize_list_tree_children_result(std::vector<types::TreeFolderMetadata> folders) {
    return serialize_list_result(std::move(folders));
}
CommandOutcome serialize_close_browser_tabs_result(std::vector<types::events::CloseBrowserTabResult> tabs) {
    return serialize_list_result(std::move(tabs));
}
CommandOutcome serialize_list_privacy_permissions_result(std::vector<types::PrivacyPermission> permissions) {
    return serialize_list_result(std::move(permissions));
}
CommandOutcome serialize_get_icon_result(std::vector<types::Icon> icons) {
    return serialize_list_result(std::move(icons));
}
CommandOutcome serialize_list_wifi_result(std::vector<types::ScannedWifiNetwork> networks) {
    return serialize_list_result(std::move(networks));
}
CommandOutcome serialize_list_notifications_result(std::vector<types::events::NotificationEnvelope> envelopes) {
    return serialize_list_result(std::move(envelopes));
}
CommandOutcome serialize_agent_pick_attachments_result(std::vector<types::AgentAttachmentPick> picks) {
    return serialize_list_result(std::move(picks));
}
CommandOutcome serialize_list_site_permissions_result(std::vector<types::SitePermission> permissions) {
    return serialize_list_result(std::move(permissions));
}
CommandOutcome serialize_get_all_passwords_result(std::vector<types::PasswordEntryData> entries) {
    return serialize_list_result(std::move(entries));
}
CommandOutcome serialize_list_extensions_result(std::vector<types::ExtensionInfo> extensions) {
    return serialize_list_result(std::move(extensions));
}
CommandOutcome serialize_extension_context_menu_result(std::vector<types::ExtensionMenuItem> items) {
    return serialize_list_result(std::move(items));
}
CommandOutcome serialize_clipboard_read_result(types::args::ClipboardPayload payload) {
    return serialize_result(std::move(payload));
}

} // namespace merivane::commands
