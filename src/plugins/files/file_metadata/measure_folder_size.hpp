#pragma once

#include <cstdint>
#include <string>

#include "support/result.hpp"

namespace merivane::files {

// The bytes of every file below `path`, read from metadata only and saturating at 2^64-1. The
// walk never leaves the folder: links are neither counted nor entered (a link given as `path` is
// 0), mount points below it are skipped, each directory is opened from its already-open parent
// without following a link swapped in since it was listed, and each (device, inode) is walked
// once. A non-directory gives its own size. Only the start fails (an os_error, its errno the
// code): its metadata
// cannot be read or it cannot be listed; an unreadable folder or entry below it is left out, so
// the total is a lower bound. A path holding a NUL byte fails EINVAL. Iterative; blocking; no
// shared state.
Result<std::uint64_t> measure_folder_size(const std::string& path);

} // namespace merivane::files
