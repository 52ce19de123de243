#pragma once

#include <optional>
#include <string>

#include "framework/app_handle.hpp"

// The reactions of other areas to a session change, each behind the entry that its area will
// fill. Until then each is a named no-op that logs at debug level what it would have done.
namespace merivane::auth {

// The canvas clipboard takes the new owner and drops a pending cut of another user.
void canvas_clipboard_set_owner_entry(const framework::AppHandle& app, const std::optional<std::string>& user_id);

} // namespace merivane::auth
