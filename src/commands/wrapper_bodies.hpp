#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/command_call.hpp"

namespace merivane::commands {

// The bodies that this area carries itself: those written in the wrapper (native-app refusals,
// privacy settings, the launch route) and the power and audio commands.
std::vector<std::pair<std::string_view, CommandBody>> wrapper_bodies();

// Start-up records the "--performance-overlay" flag here; false until then.
void set_performance_overlay_enabled(bool enabled);

// The notification route the application was launched with; handed over once.
void set_launch_notification_route(std::optional<Json> route);

} // namespace merivane::commands
