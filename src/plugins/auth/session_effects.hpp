#pragma once

#include "plugins/auth/auth_state.hpp"

namespace merivane::auth {

// Makes the rest of the program follow one session change, in this order: canvas clipboard owner,
// database claim (a signed-in user), sync scheduler, cloud folder sync, analytics, then
// "auth-session-changed-event". Consumes the activation: its session_lock guard is released when
// this returns, so the reactions of two changes never interleave. When the database claim fails
// the session is cleared durably (unless a newer change happened), the reactions are applied for
// the session that stands, and "failed to apply auth session side effects" is returned.
// Blocking; from a blocking-pool task.
Result<AuthSession> apply_auth_session_side_effects(AuthState& auth, AuthActivation activation);

} // namespace merivane::auth
