#pragma once

#include <filesystem>

#include "plugins/rclone/sync/root/sync_root.hpp"
#include "support/result.hpp"

// What the program reads of bisync's work directory: its listings, its error listings and the
// digest of the accepted filters file.
namespace merivane::rclone::sync {

// Some entry ends in ".lst-err" or ".lst-dry-err"; false also when the directory cannot be read.
bool has_resync_errors(const std::filesystem::path& work_dir);
// Deletes the error listings (files directly in the work directory only; links are not followed).
Result<> clear_resync_errors(const SyncRoot& root);
// The filters file's ".md5" digest exists and no error listing is present.
bool bisync_baseline_intact(const std::filesystem::path& work_dir, const std::filesystem::path& filters_path);
// The baseline is intact and both sides' listings (".path1.lst", ".path2.lst") are present.
bool bisync_listings_complete(const std::filesystem::path& work_dir, const std::filesystem::path& filters_path);

} // namespace merivane::rclone::sync
