#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace merivane::files {

// The bytes of every file below `path`, read from metadata only and saturating at 2^64-1. The
// walk never leaves the folder: links are neither counted nor entered (a link given as `path` is
// 0), mount points below it are skipped, each directory is opened from its already-open parent
// without following a link swapped in since it was listed, and each (device, inode) is walked
// once. A non-directory gives its own size. Only the start fails (with its errno): its metadata
// cannot be read or it cannot be listed; an unreadable folder or entry below it is left out, so
// the total is a lower bound. A path holding a NUL byte fails EINVAL. Iterative; blocking; no
// shared state.
std::expected<std::uint64_t, int> measure_folder_size(const std::string& path);

} // namespace merivane::files
