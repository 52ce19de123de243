#pragma once

#include <filesystem>
#include <string_view>

#include "plugins/rclone/cancel_signal.hpp"
#include "support/result.hpp"

// The file that bisync's access check looks for on both sides of a root.
namespace merivane::rclone::sync {

inline constexpr std::string_view kAccessMarkerPath = ".merivane-sync/RCLONE_TEST";
inline constexpr std::string_view kAccessMarkerName = "RCLONE_TEST";
inline constexpr std::string_view kAccessMarkerContent = "merivane-rclone-access-v1\n";

// ".merivane-sync": the marker path up to its last "/".
std::string_view access_marker_dir();

enum class MarkerOutcome { Completed, Cancelled };

// Lays the marker into the local folder (publish-once); touches nothing once cancelled.
Result<MarkerOutcome> ensure_access_marker(const std::filesystem::path& local_path, CancelSlot& cancel);

} // namespace merivane::rclone::sync
