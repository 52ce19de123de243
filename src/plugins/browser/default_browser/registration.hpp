#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/registry/registry.hpp"
#include "platform/shell/change_notify.hpp"
#include "support/result.hpp"

// The program offered to the current user as a web browser: capabilities, ProgIDs, the
// registered application and the application key under HKEY_CURRENT_USER, then one shell
// notification that associations changed. Choosing the default stays with the user.
namespace merivane::browser::default_browser {

// Writes every key and value for `exe` with the localised application `name`; the first failing
// call ends it (what was written stays) and the shell is told only after every write.
Result<> register_as_browser(platform::registry::Registry& hive, std::string_view exe, std::string_view name,
                             const std::function<void()>& notify_assoc_changed);

// Once at every start: the running executable registered in `hive`, `shell` told, the outcome
// logged.
void set_register_browser_per_user(platform::registry::Registry& hive, platform::shell::ShellChangeNotify& shell,
                                   const std::function<std::string()>& localized_app_name);

} // namespace merivane::browser::default_browser
