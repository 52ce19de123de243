#pragma once

#include "types/error.hpp"

namespace merivane::files {

// The failure of the file metadata commands; reported as the command error 501 + variant.
enum class FilePathError { Os = 0, NotExist = 1, NotDir = 2 };

// ENOENT is "Path not exist"; ENOTDIR and EINVAL "Path not dir"; everything else "Os Error".
FilePathError map_errno(int error);
types::Error to_error(FilePathError error);
bool is_not_found(int error);

} // namespace merivane::files
