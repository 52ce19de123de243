#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace merivane::agent::tools {

// The private paths with the canonical form of each added where it differs, so that a path
// compared once its links are resolved meets a private folder reached through a link too.
std::vector<std::string> with_canonical_forms(std::vector<std::string> paths);

// "<path> is not available to the agent" when the canonical path lies in /proc, /sys, /dev or
// one of the private paths (component by component); none otherwise.
std::optional<std::string> refuse_private_path(const std::vector<std::string>& private_paths, const std::string& canonical);

// Whether the file `file` (as stat gives it) is one of the private files under another name: a
// regular file of more than one name whose device and inode are those of a private path or of a
// file beneath a private folder (walked without following links). A file of one name is the
// file of the path it was reached by, which the name test judges. Fails when the private
// folders hold more entries, or deeper ones, than one check walks.
Result<bool> is_private_file(const std::vector<std::string>& private_paths, const struct stat& file);

// "<shown> is not available to the agent" when the open descriptor `fd` is a private file
// (is_private_file), also when that cannot be told or the descriptor cannot be inspected; none
// otherwise. For what was opened after the name test, so a hard link of a private file met
// anywhere is refused.
std::optional<std::string> refuse_private_file(const std::vector<std::string>& private_paths, int fd, const std::string& shown);

} // namespace merivane::agent::tools
