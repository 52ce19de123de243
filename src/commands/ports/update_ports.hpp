#pragma once

#include <functional>
#include <string_view>

namespace merivane::commands::ports {

// Provided by the updater: the installation the exit sequence waits on or cancels.
struct UpdateInstall {
    static constexpr std::string_view port_name = "UpdateInstall";
    // Whether an update is being installed.
    std::function<bool()> installing;
    // Returns an installation under way to ready (the exit for it was cancelled).
    std::function<void()> cancel_install;
};

} // namespace merivane::commands::ports
