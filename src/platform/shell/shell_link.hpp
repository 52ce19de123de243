#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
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
    // CoInitializeEx for a single-threaded apartment on the calling thread, balanced when the
    // guard goes: the failing result code when the library cannot be initialised.
    struct ComFailure {
        std::uint32_t hresult = 0;
        std::string message;
    };
    std::optional<ComFailure> initialize_com() const;

    Result<std::string> resolve(std::string_view shortcut_path) const;

    // Test-facing.
    void set_target(std::string shortcut_path, std::string target);
    // COM initialisation fails with this code and text from now on (none: it succeeds again).
    void fail_com_initialization(std::optional<ComFailure> failure);
    void clear();

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> targets_;
    std::optional<ComFailure> com_failure_;
};

} // namespace merivane::platform::shell
