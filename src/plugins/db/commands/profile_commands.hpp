#pragma once

#include <string>
#include <string_view>

#include "commands/install.hpp"
#include "commands/ports/browser_ports.hpp"

namespace merivane::commands {
class CommandRegistry;
}

// The database-backed browser profile commands: the row changes first, then the browser closes
// what no longer fits and, for a removed profile, deletes its engine data.
namespace merivane::db {

inline constexpr std::string_view kEmptyCefProfileId = "cefProfileId must not be empty";
inline constexpr std::string_view kProfileActiveDownloads = "cef_profile.active_downloads";

// Bodies of "switch_context_cef_profile" and "db_remove_cef_profile_with_cleanup".
void register_profile_commands(commands::CommandRegistry& registry, commands::PortRef<commands::ports::BrowserContextTabs> tabs,
                               commands::PortRef<commands::ports::BrowserServices> services);

} // namespace merivane::db
