#pragma once

#include <cstdint>
#include <string>

#include "framework/app_handle.hpp"

// The program's own notifications: the result of a password import and an available update.
namespace merivane::notifications {

struct PasswordsImportSummary {
    bool failed = false;
    std::uint32_t imported = 0;
    std::uint32_t rejected = 0;
};

void passwords_import_publish(const framework::AppHandle& app, const PasswordsImportSummary& summary);
void update_templates(const framework::AppHandle& app, const std::string& version);
void update_notification_dismiss(const framework::AppHandle& app, const std::string& version);

} // namespace merivane::notifications
