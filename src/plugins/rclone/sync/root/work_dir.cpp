/*
 * Judges bisync's state from file names in its work directory and from the digest beside the
 * filters file; no listing is opened. The checks build on each other: complete listings require an
 * intact baseline, which in turn requires that no error listing is present. `clear_resync_errors`
 * therefore has to run before a completeness check when an earlier run left error listings behind.
 */
#include "plugins/rclone/sync/root/work_dir.hpp"

#include <string_view>
#include <system_error>

namespace merivane::rclone::sync {

namespace {

bool name_ends_with(const std::string& name, std::string_view suffix) { return name.ends_with(suffix); }

// The whole ending counts: "a.path1.lst-err" is an error listing, while "a.path1.lst" is an
// ordinary one.
bool is_error_listing(const std::string& name) {
    return name_ends_with(name, ".lst-err") || name_ends_with(name, ".lst-dry-err");
}

} // namespace

bool has_resync_errors(const std::filesystem::path& work_dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(work_dir, ec);
    if (ec) return false;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        if (is_error_listing(it->path().filename().native())) return true;
    }
    return false;
}

Result<> clear_resync_errors(const SyncRoot& root) {
    std::error_code ec;
    std::filesystem::directory_iterator it(root.bisync_work_path, ec);
    // Unlike in `has_resync_errors`, an unreadable directory is a failure here, since the caller
    // relies on the listings being gone.
    if (ec) return fail(Error(ec.message()));
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(Error(ec.message()));
        if (!is_error_listing(it->path().filename().native())) continue;
        // symlink_status: a link named like a listing is removed itself, never its target.
        auto status = it->symlink_status(ec);
        if (ec) return fail(Error::wrap("failed to clear previous resync errors", Error(ec.message())));
        // Directories are left alone whatever their name; only other entries are deleted.
        if (std::filesystem::is_directory(status)) continue;
        std::filesystem::remove(it->path(), ec);
        if (ec) return fail(Error::wrap("failed to clear previous resync errors", Error(ec.message())));
    }
    return {};
}

bool bisync_baseline_intact(const std::filesystem::path& work_dir, const std::filesystem::path& filters_path) {
    std::error_code ec;
    auto digest = filters_path;
    // `+=` appends to the file name without a separator: "filters.txt" becomes "filters.txt.md5".
    // With `/=` it would name an entry inside "filters.txt".
    digest += ".md5";
    if (!std::filesystem::exists(digest, ec) || ec) return false;
    return !has_resync_errors(work_dir);
}

bool bisync_listings_complete(const std::filesystem::path& work_dir, const std::filesystem::path& filters_path) {
    // Listings alone are not enough: an error listing or a missing digest already settles the
    // answer.
    if (!bisync_baseline_intact(work_dir, filters_path)) return false;
    bool path1 = false;
    bool path2 = false;
    std::error_code ec;
    std::filesystem::directory_iterator it(work_dir, ec);
    if (ec) return false;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        const auto& name = it->path().filename().native();
        path1 = path1 || name_ends_with(name, ".path1.lst");
        path2 = path2 || name_ends_with(name, ".path2.lst");
    }
    return path1 && path2;
}

} // namespace merivane::rclone::sync
