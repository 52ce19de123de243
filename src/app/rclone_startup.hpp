#pragma once

#include "framework/app_handle.hpp"
#include "plugins/rclone/rclone_state.hpp"

namespace merivane::app {

// What cloud folder sync takes from the shell: the local data directory, the API base URL and
// the sign-in state's credentials and session check.
rclone::RcloneEnvironment rclone_environment(const framework::AppHandle& app);

} // namespace merivane::app
