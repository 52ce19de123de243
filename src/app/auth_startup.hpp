#pragma once

#include "plugins/auth/auth_state.hpp"

namespace merivane::app {

// What sign-in takes from the shell: the backend configuration of the environment, the local data
// directory of the logout marker and the current user's credential store.
auth::AuthEnvironment auth_environment();

} // namespace merivane::app
