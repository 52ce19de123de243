#pragma once

#include <optional>
#include <string>

#include "framework/app_handle.hpp"
#include "support/result.hpp"
#include "types/auth/auth_records.hpp"

// The reactions of other areas to a session change, each behind the entry that its area will
// fill. Until then each is a named no-op that logs at debug level what it would have done.
namespace merivane::auth {

// The canvas clipboard takes the new owner and drops a pending cut of another user.
void canvas_clipboard_set_owner_entry(const framework::AppHandle& app, const std::optional<std::string>& user_id);
// The database becomes the user's: the internal mutation that claims the local data.
Result<> claim_local_data_for_user_entry(const std::string& user_id);
// Sync runs only for an authenticated user who owns the database.
void ensure_sync_scheduler_started_entry(const types::AuthSession& session);
// The cloud folder sync follows the session.
void rclone_on_auth_session_changed_entry(const framework::AppHandle& app, const types::AuthSession& session);
// Product analytics records whether somebody is signed in.
void analytics_set_app_signed_in_entry(const framework::AppHandle& app, types::AuthSessionStatus status);

} // namespace merivane::auth
