#pragma once

#include <string>
#include <vector>

#include "commands/command_call.hpp"
#include "support/json/wire.hpp"
#include "types/agent_records.hpp"
#include "types/args/command_records.hpp"
#include "types/browser_records.hpp"
#include "types/command_results.hpp"
#include "types/events/event_payloads.hpp"
#include "types/system_records.hpp"

namespace merivane::commands {

// The reply body of a successful command: the value's compact JSON form, keys in written order.
// Takes the value over and releases it before returning.
template <class T>
CommandOutcome serialize_result(T value) {
    std::string text;
    text.reserve(128);
    wire::write(value, text);
    { T released = std::move(value); }
    return Json::parse(text);
}

// A list result: "[", the elements in the order given, separated by ",", "]".
template <class T>
CommandOutcome serialize_list_result(std::vector<T> values) {
    return serialize_result(std::move(values));
}

// One writer per list result type; each serves every command that returns that type.
CommandOutcome serialize_get_tabs_in_memory_result(std::vector<std::string> ids);
CommandOutcome serialize_list_tree_children_result(std::vector<types::TreeFolderMetadata> folders);
CommandOutcome serialize_close_browser_tabs_result(std::vector<types::events::CloseBrowserTabResult> tabs);
CommandOutcome serialize_list_privacy_permissions_result(std::vector<types::PrivacyPermission> permissions);
CommandOutcome serialize_get_icon_result(std::vector<types::Icon> icons);
CommandOutcome serialize_list_wifi_result(std::vector<types::ScannedWifiNetwork> networks);
CommandOutcome serialize_list_notifications_result(std::vector<types::events::NotificationEnvelope> envelopes);
CommandOutcome serialize_agent_pick_attachments_result(std::vector<types::AgentAttachmentPick> picks);
CommandOutcome serialize_list_site_permissions_result(std::vector<types::SitePermission> permissions);
CommandOutcome serialize_get_all_passwords_result(std::vector<types::PasswordEntryData> entries);
CommandOutcome serialize_list_extensions_result(std::vector<types::ExtensionInfo> extensions);
CommandOutcome serialize_extension_context_menu_result(std::vector<types::ExtensionMenuItem> items);
CommandOutcome serialize_clipboard_read_result(types::args::ClipboardPayload payload);

} // namespace merivane::commands
