#include "plugins/agent/tools/fs_tools/private_paths.hpp"

#include <filesystem>
#include <system_error>

#include "support/files/path_components.hpp"

namespace merivane::agent::tools {

std::vector<std::string> with_canonical_forms(std::vector<std::string> paths) {
    for (std::size_t i = 0, given = paths.size(); i < given; ++i) {
        std::error_code ec;
        auto canonical = std::filesystem::weakly_canonical(paths[i], ec).string();
        if (!ec && !canonical.empty() && canonical != paths[i]) paths.push_back(std::move(canonical));
    }
    return paths;
}

// /proc and /sys hold other processes' memory and environment and the kernel's settings, /dev
// the devices.
std::optional<std::string> refuse_private_path(const std::vector<std::string>& private_paths, const std::string& canonical) {
    static const std::string kSystemFolders[] = {"/proc", "/sys", "/dev"};
    bool refused = false;
    for (const auto& folder : kSystemFolders) refused = refused || files::path_starts_with(canonical, folder);
    for (const auto& path : private_paths) refused = refused || files::path_starts_with(canonical, path);
    if (!refused) return std::nullopt;
    return canonical + " is not available to the agent";
}

} // namespace merivane::agent::tools
