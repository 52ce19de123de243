#pragma once

#include "plugins/auth/auth_state.hpp"

namespace merivane::auth {

struct ConfirmedSession {
    TokenData tokens;
    AuthSession session;
};

// Confirms the record with the provider's user info endpoint: authenticated with the answer's
// e-mail (trimmed; none clears the record's), or, when the provider cannot be reached, the record
// unchanged with an authOffline session. Changes no state; blocking.
Result<ConfirmedSession> fetch_userinfo(const AuthState& state, const TokenData& tokens);

} // namespace merivane::auth
