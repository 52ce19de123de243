#pragma once

#include <string>
#include <vector>

#include "commands/command_context.hpp"
#include "types/agent/agent_command_records.hpp"
#include "types/agent/agent_records.hpp"
#include "types/browser/browser_events.hpp"
#include "types/browser/browser_records.hpp"
#include "types/clipboard/clipboard_command_records.hpp"
#include "types/facilities/facilities_command_records.hpp"
#include "types/files/files_command_records.hpp"
#include "types/notifications/notifications_events.hpp"
#include "types/system_records.hpp"

namespace merivane::commands {

// The reply text of a successful command: the value's compact JSON form, keys in written order.
template <class T>
std::string serialize_result(const T& value) {
    return result_text(value);
}

// A list result: "[", the elements in the order given, separated by ",", "]".
template <class T>
std::string serialize_list_result(const std::vector<T>& values) {
    return result_text(values);
}

// One writer per list result type, instantiated once; each serves every command that returns that type.
std::string serialize_get_tabs_in_memory_result(const std::vector<std::string>& ids);
std::string serialize_list_tree_children_result(const std::vector<types::TreeFolderMetadata>& folders);
std::string serialize_close_browser_tabs_result(const std::vector<types::events::CloseBrowserTabResult>& tabs);
std::string serialize_list_privacy_permissions_result(const std::vector<types::PrivacyPermission>& permissions);
std::string serialize_get_icon_result(const std::vector<types::Icon>& icons);
std::string serialize_list_wifi_result(const std::vector<types::ScannedWifiNetwork>& networks);
std::string serialize_list_notifications_result(const std::vector<types::events::NotificationEnvelope>& envelopes);
std::string serialize_agent_pick_attachments_result(const std::vector<types::AgentAttachmentPick>& picks);
std::string serialize_list_site_permissions_result(const std::vector<types::SitePermission>& permissions);
std::string serialize_get_all_passwords_result(const std::vector<types::PasswordEntryData>& entries);
std::string serialize_list_extensions_result(const std::vector<types::ExtensionInfo>& extensions);
std::string serialize_extension_context_menu_result(const std::vector<types::ExtensionMenuItem>& items);
std::string serialize_clipboard_read_result(const types::args::ClipboardPayload& payload);

} // namespace merivane::commands
