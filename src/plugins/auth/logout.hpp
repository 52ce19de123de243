#pragma once

#include "plugins/auth/auth_state.hpp"

namespace merivane::auth {

// Asks the provider to revoke the refresh token of a session that was logged out (RFC 7009).
// The outcome reaches only the log. Blocking; run it as a detached task.
void revoke_refresh_token(const AuthConfig& config, const std::string& refresh_token);
// Clears the session durably when it is still the one of `expected_generation`; nothing otherwise.
std::optional<AuthActivation> deactivate_invalid_session(AuthState& state, std::uint64_t expected_generation);

} // namespace merivane::auth
