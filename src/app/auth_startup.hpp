#pragma once

#include "framework/app_handle.hpp"
#include "plugins/auth/auth_state.hpp"

namespace merivane::app {

// What sign-in takes from the shell: the backend configuration of the environment, the local data
// directory of the logout marker, the current user's credential store and the database claim.
auth::AuthEnvironment auth_environment(const framework::AppHandle& app);

} // namespace merivane::app
