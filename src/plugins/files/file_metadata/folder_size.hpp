#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace merivane::files {

// The bytes of everything below a path, links neither counted nor entered (a link itself is 0),
// saturating at 2^64-1. Only an unreadable starting path fails (with its errno); an unreadable
// folder below it counts as 0. Explicit stack, no recursion. Blocking.
std::expected<std::uint64_t, int> folder_size(const std::string& path);

} // namespace merivane::files
