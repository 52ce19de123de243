#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>

#include "framework/app_handle.hpp"
#include "support/result.hpp"

namespace merivane::app {

inline constexpr std::size_t log_files_always_kept = 10;
inline constexpr std::chrono::seconds log_file_max_age{14 * 24 * 3600};

// Deletes old files of the three log families in the logs folder: the 10 newest are kept, of the
// rest those strictly older than 14 days go. Returns how many were deleted.
Result<std::size_t> purge_old_logs();
// The same in `folder`, judged at `now`.
Result<std::size_t> purge_old_logs_in(const std::filesystem::path& folder, std::filesystem::file_time_type now);

// Runs purge_old_logs on the application's blocking pool and returns at once.
void spawn_purge_old_logs(const framework::AppHandle& app);

} // namespace merivane::app
