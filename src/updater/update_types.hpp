#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"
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

// A failure of an update call is marked with its kind (one mark per kind); its text is the kind's
// wire name, which is what a page receives.
template <class T = void>
using UpdateResult = Result<T>;

const ErrorMark& update_error_mark(UpdateError kind);
// The failure of kind `kind`.
Error update_error(UpdateError kind);
inline std::unexpected<Error> update_fail(UpdateError kind) { return std::unexpected(update_error(kind)); }
// The kind that `error` carries, if any.
std::optional<UpdateError> update_error_kind(const Error& error);

} // namespace merivane::updater
