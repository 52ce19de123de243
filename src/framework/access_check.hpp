#pragma once

#include <string_view>

#include "framework/acl.hpp"
#include "support/result.hpp"

namespace merivane::framework {

// The permission check for plugin commands ("plugin:<name>|<command>"). A call is admitted when
// a grant of the key, in an execution context that matches the caller's, names the calling
// window's label and no denied grant does; the admission carries the command scopes of the
// admitting grants and the plugin's global scope. A refusal is an error whose message names
// the command and the window label. The program's own commands are never looked up here
// unless the list's own-commands flag is set.
Result<Admission> check_plugin_access(const AccessList& list, std::string_view key, std::string_view window_label,
                                      ExecutionContext origin = ExecutionContext::Local);

} // namespace merivane::framework
