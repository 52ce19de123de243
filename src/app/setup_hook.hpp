#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/app_handle.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace merivane::app {

// The application's setup hook: runs once on the main thread after the configured windows exist
// and before Ready. Starts the background services, prepares the main window, acts on a launch
// link, replays the start-up log and attaches the relaunch queue. Always succeeds.
Result<> setup_hook(framework::AppHandle& app);
// The same with the process arguments given (program path first).
Result<> setup_hook_with_args(framework::AppHandle& app, const std::vector<std::string>& args);

// The updater runs when the "updater" plugin settings have a non-empty "pubkey" text and either
// an endpoint override or a non-empty "endpoints" array.
bool updater_enabled_for(const std::optional<Json>& updater_settings, const std::optional<std::string>& override);
// The flag the setup hook of `app` decided (false before it ran).
bool updater_enabled(const framework::AppHandle& app);

// The process's own arguments, from /proc/self/cmdline.
std::vector<std::string> process_arguments();

} // namespace merivane::app
