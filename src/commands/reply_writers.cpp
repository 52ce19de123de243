#include "commands/reply_writers.hpp"

namespace merivane::commands {

std::string serialize_get_tabs_in_memory_result(const std::vector<std::string>& ids) {
    return serialize_list_result(ids);
}
std::string serialize_list_tree_children_result(const std::vector<types::TreeFolderMetadata>& folders) {
    return serialize_list_result(folders);
}
std::string serialize_close_browser_tabs_result(const std::vector<types::events::CloseBrowserTabResult>& tabs) {
    return serialize_list_result(tabs);
}
std::string serialize_list_privacy_permissions_result(const std::vector<types::PrivacyPermission>& permissions) {
    return serialize_list_result(permissions);
}
std::string serialize_get_icon_result(const std::vector<types::Icon>& icons) {
    return serialize_list_result(icons);
}
std::string serialize_list_wifi_result(const std::vector<types::ScannedWifiNetwork>& networks) {
    return serialize_list_result(networks);
}
std::string serialize_list_notifications_result(const std::vector<types::events::NotificationEnvelope>& envelopes) {
    return serialize_list_result(envelopes);
}
std::string serialize_agent_pick_attachments_result(const std::vector<types::AgentAttachmentPick>& picks) {
    return serialize_list_result(picks);
}
std::string serialize_list_site_permissions_result(const std::vector<types::SitePermission>& permissions) {
    return serialize_list_result(permissions);
}
std::string serialize_get_all_passwords_result(const std::vector<types::PasswordEntryData>& entries) {
    return serialize_list_result(entries);
}
std::string serialize_list_extensions_result(const std::vector<types::ExtensionInfo>& extensions) {
    return serialize_list_result(extensions);
}
std::string serialize_extension_context_menu_result(const std::vector<types::ExtensionMenuItem>& items) {
    return serialize_list_result(items);
}
std::string serialize_clipboard_read_result(const types::args::ClipboardPayload& payload) {
    return serialize_result(payload);
}

} // namespace merivane::commands
