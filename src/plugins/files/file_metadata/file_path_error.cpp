/*
 * Sorts errno values into three kinds and gives each its command code and text. A path refused
 * with EINVAL is therefore reported as 503 when its errno goes through map_errno.
 */
#include "plugins/files/file_metadata/file_path_error.hpp"

#include <cerrno>

namespace merivane::files {

bool is_not_found(int error) { return error == ENOENT; }

FilePathError map_errno(int error) {
    if (is_not_found(error)) return FilePathError::NotExist;
    if (error == ENOTDIR || error == EINVAL) return FilePathError::NotDir;
    return FilePathError::Os;
}

types::Error to_error(FilePathError error) {
    switch (error) {
    case FilePathError::NotExist: return {502, "Path not exist"};
    case FilePathError::NotDir: return {503, "Path not dir"};
    case FilePathError::Os: break;
    }
    return {501, "Os Error"};
}

} // namespace merivane::files
