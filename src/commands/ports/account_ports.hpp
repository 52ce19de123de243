#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/json.hpp"
#include "support/result.hpp"
#include "types/auth/auth_records.hpp"
#include "commands/ports/port_members.hpp"

namespace merivane::framework {
class AppHandle;
}

namespace merivane::commands::ports {

// Provided by the database area: switches the local database to the signed-in user.
struct AccountClaim {
    static constexpr std::string_view port_name = "AccountClaim";
    std::function<Result<>(const framework::AppHandle& app, const std::string& user_id)> claim_local_data;
};
MERIVANE_PORT_MEMBERS(AccountClaim, claim_local_data)

// Provided by the sign-in area: who is signed in.
struct SessionUser {
    static constexpr std::string_view port_name = "SessionUser";
    // The signed-in user's id; none when signed out or before sign-in started.
    std::function<std::optional<std::string>(const framework::AppHandle& app)> user_id;
    // The session as the pages see it (JSON); none until sign-in has set one.
    std::function<std::optional<Json>(const framework::AppHandle& app)> session;
};
MERIVANE_PORT_MEMBERS(SessionUser, user_id, session)

// A signed-in user's access for a backend call, and the generation of the session it came from.
struct SyncAccess {
    std::string access_token;
    std::string user_id;
    std::uint64_t generation = 0;
};

// Why sign-in could give a sync tick no access: the tick ends with this status, its message the
// rendered error.
struct SyncTickEnd {
    enum class Status { aborted, terminal_failure };
    Status status = Status::terminal_failure;
    Error error;
};

// Provided by the sign-in area: the access cloud folder sync and server sync call the backend with.
struct SyncSignIn {
    static constexpr std::string_view port_name = "SyncSignIn";
    // The access of `user_id`; nothing when the token must be refreshed first.
    std::function<Result<std::optional<SyncAccess>>(const framework::AppHandle& app, const std::string& user_id)> access;
    // Whether `access` still names the signed-in session of `user_id`.
    std::function<bool(const framework::AppHandle& app, const SyncAccess& access, const std::string& user_id)> matches;
    // A server sync tick's access of `user_id`: refreshed first when due; when sign-in cannot give
    // one, the end of the tick (the session is taken offline or cleared as the failure asks).
    std::function<Result<std::variant<SyncAccess, SyncTickEnd>>(const framework::AppHandle& app, const std::string& user_id)>
        tick_access;
};
MERIVANE_PORT_MEMBERS(SyncSignIn, access, matches, tick_access)

// Provided by the database area: sign-in hands it each applied session, so that server sync runs
// exactly while the database's user is signed in.
struct SyncScheduler {
    static constexpr std::string_view port_name = "SyncScheduler";
    std::function<void(const framework::AppHandle& app, const types::AuthSession& session)> session_changed;
};
MERIVANE_PORT_MEMBERS(SyncScheduler, session_changed)

// Provided by cloud folder sync: sign-in hands it each applied session and waits for the daemon change.
struct CloudSyncSession {
    static constexpr std::string_view port_name = "CloudSyncSession";
    std::function<void(const framework::AppHandle& app, const types::AuthSession& session)> session_changed;
};
MERIVANE_PORT_MEMBERS(CloudSyncSession, session_changed)

} // namespace merivane::commands::ports
