#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

// Whole-file writes of a sync root's state: a reader sees the old file or the whole new one.
namespace merivane::rclone::sync {

// The bytes of a file; none when it does not exist. Other failures carry the OS error text.
Result<std::optional<std::string>> read_state_file(const std::filesystem::path& path);

// Checks bytes found at the target against what was to be published; the error is the mismatch.
using PublishedCheck = std::function<Result<>(std::string_view existing)>;

// Publishes `content` at `path` unless a file is there: an existing file must pass `check`. The
// temporary sibling is `temp_prefix` plus six random characters; it is linked into place without
// replacing, so a concurrent writer's file is checked rather than overwritten.
Result<> publish_file_once(const std::filesystem::path& path, std::string_view content, std::string_view temp_prefix,
                           const PublishedCheck& check);
// Publish-once that accepts only the same bytes; any other content fails with `mismatch`.
Result<> publish_file_once(const std::filesystem::path& path, std::string_view content, std::string_view mismatch);

// Writes a ".tmp" sibling, flushes it and renames it over `path`. Failures are the OS error.
Result<> replace_state_file(const std::filesystem::path& path, std::string_view content);

inline constexpr std::string_view kInTreeTempPrefix = ".merivane-tmp-";
inline constexpr std::string_view kStateTempPrefix = ".tmp";

} // namespace merivane::rclone::sync
