#pragma once

#include <optional>
#include <string>
#include <vector>

namespace merivane::agent::tools {

// The private paths with the canonical form of each added where it differs, so that a path
// compared once its links are resolved meets a private folder reached through a link too.
std::vector<std::string> with_canonical_forms(std::vector<std::string> paths);

// "<path> is not available to the agent" when the canonical path lies in /proc, /sys, /dev or
// one of the private paths (component by component); none otherwise.
std::optional<std::string> refuse_private_path(const std::vector<std::string>& private_paths, const std::string& canonical);

} // namespace merivane::agent::tools
