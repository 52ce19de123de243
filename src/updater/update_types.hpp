#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "types/system_records.hpp"

// The updater's status and error kinds and the pages' view of the updater, declared with the
// shared records so that the command catalogue describes them.
namespace merivane::updater {

using types::AppUpdateState;
using types::UpdateError;
using types::UpdateStatus;

// The wire name ("not_installed", ...).
std::string_view update_error_name(UpdateError error);
std::string_view update_status_name(UpdateStatus status);
// True for the outcomes that survive the start of a check, download or installation.
bool is_reboot_kind(std::optional<UpdateError> error);

template <class T = void>
using UpdateResult = std::expected<T, UpdateError>;

} // namespace merivane::updater
