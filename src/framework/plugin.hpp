#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace merivane::framework {

class AppHandle;
class CommandInvocation;

// A plugin as the builder takes it. Its setup runs once while the application is built, in
// registration order; its page init scripts run in every page before the page's own scripts.
// Its command handler receives the calls "plugin:<name>|<command>" that the access list admits
// and returns whether it took the call.
struct Plugin {
    std::string name;
    std::vector<std::string> init_scripts;
    std::function<Result<>(AppHandle&)> setup;
    std::function<bool(CommandInvocation&)> command_handler;
};

} // namespace merivane::framework
