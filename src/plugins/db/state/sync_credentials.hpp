#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "commands/ports/port_members.hpp"
#include "plugins/db/state/sync_scheduler_state.hpp"
#include "support/result.hpp"

namespace merivane::db {

// The signed-in user's access for one tick's server calls.
struct SyncTickAccess {
    std::string access_token;
    std::string user_id;
    std::uint64_t generation = 0;
};

// What sign-in gives the sync ticks (bound by start-up to the sign-in area; tests fill it), both
// calls set.
struct SyncTickAuth {
    static constexpr std::string_view host_name = "SyncTickAuth";
    // The access token of `user_id`, refreshed first when it is due; or the output that ends the
    // tick when sign-in cannot give one (the session changed, the refresh failed, ...).
    std::function<Result<std::variant<SyncTickAccess, DbSyncTickOutput>>(const std::string& user_id)> credentials;
    // Whether `access` still names the signed-in session of `user_id`.
    std::function<bool(const SyncTickAccess& access, const std::string& user_id)> matches;
};
MERIVANE_PORT_MEMBERS(SyncTickAuth, credentials, matches)

// The credentials of a tick: sign-in's answer, or a terminal output when no sign-in is bound.
Result<std::variant<SyncTickAccess, DbSyncTickOutput>> sync_tick_credentials(const SyncTickAuth& auth,
                                                                             const std::string& user_id);

} // namespace merivane::db
