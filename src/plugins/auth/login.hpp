#pragma once

#include <optional>
#include <string>

#include "plugins/auth/auth_state.hpp"

namespace merivane::auth {

struct StartLoginOutput {
    std::string authorize_url;
    std::string login_id;
};

// Starts a sign-in: a loopback listener, the authorization URL with PKCE (S256), state and nonce,
// and the pending login in the slot; it expires after the state's login expiry. A failed start
// leaves no listener of its own running. Blocking.
Result<StartLoginOutput> auth_start_login(AuthState& state);
// Cancels the sign-in `login_id` when it is the current one; answers the session.
AuthSession auth_cancel_login(AuthState& state, const std::string& login_id);

std::optional<TakenLogin> take_pending_login(const AuthState& state, const std::string& login_id);
// As take_pending_login, but a login that is being completed is left alone.
std::optional<TakenLogin> take_expired_login(const AuthState& state, const std::string& login_id);
// Stops the login's listener later (when it may still run) and reports it cancelled.
void cancel_pending_login(const AuthState& state, const TakenLogin& login);

} // namespace merivane::auth
