#pragma once

#include <string>
#include <vector>

#include "app/logging.hpp"
#include "commands/bindings.hpp"
#include "framework/builder.hpp"
#include "framework/plugin.hpp"
#include "platform/engine/settings.hpp"

namespace merivane::monitoring {
class Monitor;
}

namespace merivane::app {

// The engine's log severity for a level: off 99, error 4, warn 3, info 2, debug and trace 1.
int engine_log_severity(LogLevel level);

// The browser-engine settings: start-up switches, log severity and root cache folder.
platform::engine::EngineSettings build_engine_settings(LogLevel engine_level);

// The page script of "app-bootstrap": sets window.__MERIVANE_LOG_LEVEL__.
std::string bootstrap_init_script(LogLevel app_level);

// The plugin "app-bootstrap", whose setup runs app_bootstrap_setup.
framework::Plugin build_bootstrap_plugin(LogLevel app_level, std::shared_ptr<commands::TypedBindingsBuilder> bindings);

// The twelve plugins in registration order (the bootstrap plugin eleventh).
std::vector<framework::Plugin> assembly_plugins(LogLevel app_level,
                                                std::shared_ptr<commands::TypedBindingsBuilder> bindings);

// Asks for a crash-dump upload of `monitor` 61 s later when one of the application's own renderers
// ended abnormally, crashed or ran out of memory and statistics consent is granted.
void renderer_terminated_hook(monitoring::Monitor& monitor, const framework::WindowInfo& window,
                              const framework::RendererTermination& report);

// Fills the builder: engine settings, plugins 1-10, the renderer-termination hook, plugins 11 and
// 12, the areas' installs (their states, bodies and sequences), the command handler and the
// setup hook. `monitor` (the run's crash reporting, when there is one) becomes the application's
// state. Fails naming a port an area needs and no area provides.
Result<framework::Builder> assemble_application(LogLevels levels, std::shared_ptr<commands::TypedBindingsBuilder> bindings,
                                                std::shared_ptr<monitoring::Monitor> monitor = nullptr);

} // namespace merivane::app
