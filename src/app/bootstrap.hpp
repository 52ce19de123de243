#pragma once

#include <memory>

#include "app/logging.hpp"
#include "commands/bindings.hpp"
#include "support/result.hpp"

namespace merivane::framework {
class AppHandle;
}

namespace merivane::app {

// The setup of "app-bootstrap", run once while the application is built: installs the
// process-wide logger, sets the crash keys, fills the event registry, sets APP_HANDLE and puts
// RcloneState, AuthState, the analytics client and DbState in place. Fails only when the logger
// cannot be created or one is already installed.
Result<> app_bootstrap_setup(framework::AppHandle& app, LogLevel level,
                             std::shared_ptr<commands::TypedBindingsBuilder> bindings);

} // namespace merivane::app
