#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

// The update helper: installs a prepared update while the application is not running, then
// writes the installation result and starts the application again.
namespace merivane::updater::helper {

struct HelperArgs {
    std::uint32_t parent_pid = 0;
    std::string version;
    std::string installed_exe;
    std::string result_path;
    std::string msi_sha256;
    std::string identifier;
    std::string ready_event;
    std::vector<std::string> app_args;
};

// "A.B.C" without leading zeros, A and B at most 255, C at most 65535.
bool valid_installer_version(std::string_view version);
// The arguments after the program name.
Result<HelperArgs> parse_helper_args(const std::vector<std::string>& args);
// The result's "error" for an installer exit code; none for success.
std::optional<std::string_view> error_for_exit_code(std::uint32_t code);

// Runs the helper; returns the process exit code.
int run_helper(const std::vector<std::string>& args);

} // namespace merivane::updater::helper
