#pragma once

#include <string>
#include <vector>

#include "framework/app_handle.hpp"

namespace merivane::app {

// Makes the process's updater from the running application (configuration, data folders, the
// exit sequence and the neighbours' counts), turns the previous installation's result into its
// outcome, enables updates from the "updater" settings and, when enabled, starts the check that
// repeats every 5 hours. Called once by the setup hook.
void setup_updater(framework::AppHandle& app, const std::vector<std::string>& args);

// The updater's start-up task after the main pages reported a successful start: consumption of
// the installation result, then an automatic check; on a blocking worker.
void start_updater_startup_task(const framework::AppHandle& app);

} // namespace merivane::app
