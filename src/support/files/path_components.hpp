#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace merivane::files {

// The components of a path as the file operations compare them: the root "/" (when absolute),
// then every name. Doubled and trailing separators and "." components make no difference;
// ".." is kept, since only the disk knows what it names.
std::vector<std::string_view> path_components(std::string_view path);

bool is_absolute_path(std::string_view path);

// The system calls see a path only up to its first NUL byte: such a path would name another entry
// than the one asked for, so the file commands refuse it.
bool has_nul_byte(std::string_view path);

// Component-wise equality (letter case is significant).
bool same_path(std::string_view a, std::string_view b);

// True when every component of `ancestor` leads `path`, `path` equal to `ancestor` included.
bool path_starts_with(std::string_view path, std::string_view ancestor);

// The parent folder of a path, none for the root or a single relative name. Trailing separators
// are ignored: the parent of "/a/b/" is "/a".
bool parent_of(std::string_view path, std::string& parent);

// The last component; empty for the root and for a path ending in "..".
std::string file_name_of(std::string_view path);

// `base` and `name` joined with one "/".
std::string join_path(std::string_view base, std::string_view name);

// The text of an operating-system error number.
std::string system_error_text(int error);

// An operating-system error as a failure: the number its code, its text the message.
Error os_error(int error);
// The number of a failure made by os_error (0 for one without a code).
int errno_of(const Error& failure);

} // namespace merivane::files
