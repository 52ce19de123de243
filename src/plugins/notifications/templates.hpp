#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.hpp"
#include "types/notifications/notifications_command_records.hpp"

// The texts of system notifications, written by the pages in the user's language.
namespace merivane::notifications {

void set_notification_templates(const framework::AppHandle& app, types::args::NotificationTemplates templates);

// A copy of one part, or none before the first set_notification_templates.
std::optional<types::args::PasswordsImportTemplates> read_passwords_import_templates(const framework::AppHandle& app);
std::optional<types::args::AgentTemplates> read_agent_templates(const framework::AppHandle& app);
std::optional<types::args::UpdateTemplates> read_update_templates(const framework::AppHandle& app);
std::optional<types::args::MessengerTemplates> read_messenger_templates(const framework::AppHandle& app);

// Every occurrence of `placeholder` in `text` replaced by `value`.
std::string fill_placeholder(std::string text, std::string_view placeholder, std::string_view value);

} // namespace merivane::notifications
