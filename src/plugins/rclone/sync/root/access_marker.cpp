#include "plugins/rclone/sync/root/access_marker.hpp"

#include <system_error>

#include "plugins/rclone/sync/root/state_files.hpp"

namespace merivane::rclone::sync {

std::string_view access_marker_dir() {
    auto slash = kAccessMarkerPath.rfind('/');
    return kAccessMarkerPath.substr(0, slash);
}

Result<MarkerOutcome> ensure_access_marker(const std::filesystem::path& local_path, CancelSlot& cancel) {
    if (cancel.raised_now()) return MarkerOutcome::Cancelled;
    const auto marker = local_path / kAccessMarkerPath;
    if (!marker.has_parent_path()) return fail("rclone access marker path is invalid");
    std::error_code ec;
    std::filesystem::create_directories(marker.parent_path(), ec);
    if (ec) return fail(Error::wrap("failed to create rclone access marker directory", Error(ec.message())));
    TRY(publish_file_once(marker, kAccessMarkerContent, "rclone access marker is incompatible"));
    return MarkerOutcome::Completed;
}

} // namespace merivane::rclone::sync
