#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/shell_link.hpp"
#include "plugins/files/link_processing/shell_link_reader.hpp"
#include "types/error.hpp"
#include "types/files/files_command_records.hpp"

namespace merivane::files {

// The link and shortcut failures, in their order; the command error is 501 plus the position.
enum class LinkProcessingError : std::uint8_t {
    AlreadyCreated = 0,
    OsError = 1,
    TargetIsSymlink = 2,
    InvalidTargetFormat = 3,
    InvalidTarget = 4,
    ParentInaccessible = 5,
    Corrupted = 6,
};
std::string_view link_error_text(LinkProcessingError kind);
types::Error link_error(LinkProcessingError kind);

// Body of "get_link_target": follows symbolic links and shortcut files (at most 20 steps) to
// the final target. A path that is no link answers alias false; a missing path, or one holding a
// NUL byte, fails 100 "Path does not exist". Shortcuts no strategy resolves are asked of `links`.
// Blocking; runs on the caller.
Result<types::LinkTargetResult> get_link_target(const platform::shell::ShellLinks& links,
                                                                     const std::string& absolute_path);

// One shortcut file: not a ".lnk" name, or no strategy resolves it, gives alias false.
Result<types::LinkTargetResult> resolve_shortcut(const platform::shell::ShellLinks& links,
                                                                      const std::string& path);

// Reads and parses a shortcut file: 505 when it cannot be read, 507 when it cannot be parsed.
Result<ShellLink> open_shortcut(const std::string& path);

} // namespace merivane::files
