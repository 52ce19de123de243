#pragma once

#include <functional>
#include <string_view>
#include "commands/ports/port_members.hpp"

namespace merivane::commands::ports {

// Provided by the updater: the installation the exit sequence waits on or cancels.
struct UpdateInstall {
    static constexpr std::string_view port_name = "UpdateInstall";
    // Whether an update is being installed.
    std::function<bool()> installing;
    // Returns an installation under way to ready (the exit for it was cancelled).
    std::function<void()> cancel_install;
};
MERIVANE_PORT_MEMBERS(UpdateInstall, installing, cancel_install)

} // namespace merivane::commands::ports
