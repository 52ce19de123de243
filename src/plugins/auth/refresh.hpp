#pragma once

#include "plugins/auth/auth_state.hpp"

namespace merivane::auth {

// Re-confirms `tokens` through user info, or refreshes them when they expire within 30 s, and
// activates the result unless the generation moved on from `expected_generation`. The caller
// holds refresh_lock and hands the activation to apply_auth_session_side_effects. Blocking.
Result<AuthActivation> auth_refresh_tokens(AuthState& state, std::uint64_t expected_generation, const TokenData& tokens);
// Nothing when the generation moved on.
std::optional<AuthActivation> activate_session_if_unchanged(AuthState& state, std::uint64_t expected_generation,
                                                            std::optional<TokenData> tokens, AuthSession session);
// "Auth session changed during initialization" when the generation moved on.
Result<AuthActivation> clear_session_if_unchanged(AuthState& state, std::uint64_t expected_generation);
// One refresh of the current session under refresh_lock; a session the provider rejects is
// cleared durably and its activation answered.
Result<AuthActivation> refresh_auth_session(AuthState& state);

} // namespace merivane::auth
