#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace merivane::platform::shell {

// The shell's own shortcut object: loads a shortcut file, resolves it without UI and gives its
// target path. This machine has no such object: every shortcut fails to load unless a test
// registered a target for its path. One per application, made by the install of the area that
// uses it; tests make their own. Thread-safe.
class ShellLinks {
public:
    Result<std::string> resolve(std::string_view shortcut_path) const;

    // Test-facing.
    void set_target(std::string shortcut_path, std::string target);
    void clear();

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> targets_;
};

} // namespace merivane::platform::shell
