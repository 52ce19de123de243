#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.hpp"

namespace merivane::commands {
class LaunchRoute;
}

namespace merivane::commands::ports {

// Provided by the shell: the route a toast started the program with, handed to the pages once.
struct LaunchRouteSlot {
    static constexpr std::string_view port_name = "LaunchRouteSlot";
    std::shared_ptr<LaunchRoute> route;
};

// The active context as the database last read it.
struct ActiveContextNow {
    enum class Kind { unknown, none, context };
    Kind kind = Kind::unknown;
    std::string context_id; // set for Kind::context
};

// Provided by the database area: its cache of the active context.
struct ActiveContextCache {
    static constexpr std::string_view port_name = "ActiveContextCache";
    std::function<ActiveContextNow()> current;
};

// Provided by the notification hub.
struct Notifications {
    static constexpr std::string_view port_name = "Notifications";
    // Dismisses the notifications of these ids.
    std::function<void(const framework::AppHandle& app, std::vector<std::string> ids)> dismiss;
    // Publishes the "update available" notification of `version`.
    std::function<void(const framework::AppHandle& app, const std::string& version)> publish_update_available;
    // Removes the toasts of every group but these.
    std::function<void(const framework::AppHandle& app, std::vector<std::string> keep)> retain_groups;
    // After a change of the active context: the waiting notifications, then the toasts.
    std::function<void(const framework::AppHandle& app)> active_context_changed;
};

} // namespace merivane::commands::ports
