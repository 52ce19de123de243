#pragma once

#include <memory>
#include <string>

#include "plugins/auth/auth_state.hpp"

namespace merivane::auth {

// Completes the sign-in `login_id` from its browser callback: URL and state checks, code exchange
// with the PKCE verifier, ID-token checks, user info, durable save, activation and side effects,
// then "auth-login-flow-event". A callback that belongs to no current sign-in ends quietly.
// Blocking; runs on the blocking pool.
void oauth_callback_task(const std::shared_ptr<AuthState>& state, const std::string& login_id, const std::string& callback_url);

// The first query pair named `name` with a non-blank value ("OAuth callback is missing <name>").
Result<std::string> callback_query_param(const std::string& callback_url, std::string_view name);
// Scheme, host and port of the two must agree.
Result<> check_oauth_callback_url(const std::string& redirect_uri, const std::string& callback_url);
// The "state" parameter equals `expected` (constant time).
Result<> verify_oauth_state(const std::string& callback_url, const std::string& expected);

} // namespace merivane::auth
