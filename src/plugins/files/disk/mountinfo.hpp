#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace merivane::files {

// One line of /proc/<pid>/mountinfo, with the kernel's octal escapes (\040 for a space) undone.
struct MountEntry {
    std::string mount_point;
    std::string fs_type;
    std::string source;
};

// Parses mountinfo text; malformed lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// Undoes the octal escapes of mountinfo and the \xHH escapes of /dev/disk/by-label names.
std::string unescape_mount_text(std::string_view text);

} // namespace merivane::files
