#pragma once

#include "framework/app_handle.hpp"
#include "support/result.hpp"

namespace merivane::app {

// The application's setup hook: runs once on the main thread after the configured windows exist
// and before Ready. Starts the background services, prepares the main window, acts on a launch
// link, replays the start-up log and attaches the relaunch queue. Always succeeds.
Result<> setup_hook(framework::AppHandle& app);

} // namespace merivane::app
