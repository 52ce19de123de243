#pragma once

#include <string>
#include <string_view>

#include "support/result.hpp"

namespace merivane::platform::shell {

// The shell's own shortcut object: loads a shortcut file, resolves it without UI and gives its
// target path. This machine has no such object: every shortcut fails to load unless a test
// registered a target for its path. Thread-safe.
Result<std::string> resolve_shell_link(std::string_view shortcut_path);

// Test-facing.
void set_shell_link_target(std::string shortcut_path, std::string target);
void clear_shell_link_targets();

} // namespace merivane::platform::shell
