#pragma once

#include <string>
#include <vector>

namespace merivane::generated {

// Name of the global object that the core script interface installs on every page.
inline constexpr std::string_view global_api_name = "__MERIVANE__";
// Bridge object that the framework's page bridge script provides; the core interface wraps it.
inline constexpr std::string_view internals_name = "__MERIVANE_IPC__";

// The script interfaces offered to every page as globals: the core interface first, then one
// per plugin (dialog, drag, fs, global-shortcut, http, log, notification, opener, os, updater,
// window-state). A plugin's script installs itself only when the core global is present.
std::vector<std::string> global_scripts();

} // namespace merivane::generated
