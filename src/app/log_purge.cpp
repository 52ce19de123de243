/*
 * Deletes old log files from one folder. spawn_purge_old_logs runs purge_old_logs in the
 * background, which resolves the logs folder and passes it with the current time to
 * purge_old_logs_in, where the choice is made.
 */
#include "app/log_purge.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "app/directories.hpp"
#include "app/logging.hpp"
#include "framework/runtime.hpp"
#include "support/log.hpp"

namespace merivane::app {

namespace fs = std::filesystem;

Result<std::size_t> purge_old_logs_in(const fs::path& folder, fs::file_time_type now) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(fmt::format("{}: {}", folder.string(), ec.message()));
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(fmt::format("{}: {}", folder.string(), ec.message()));
        const auto& entry = *it;
        std::error_code type_ec;
        // is_regular_file follows links, so the second test is what leaves symbolic links alone.
        if (!entry.is_regular_file(type_ec) || entry.is_symlink(type_ec)) continue;
        std::string name = entry.path().filename().string();
        if (!name.starts_with(app_log_prefix) && !name.starts_with(engine_log_prefix) &&
            !name.starts_with(startup_log_prefix))
            continue;
        auto written = entry.last_write_time(type_ec);
        // A file whose time cannot be read is left out, so it is neither deleted nor counted among
        // the newest.
        if (type_ec) continue;
        files.emplace_back(written, entry.path());
    }
    // Newest first, all three families together: with 12 files all 20 days old, indexes 10 and 11
    // are deleted.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::size_t deleted = 0;
    for (std::size_t i = log_files_always_kept; i < files.size(); ++i) {
        const auto& [written, path] = files[i];
        // Files dated after now are kept, and so is one exactly 14 days old.
        if (written > now || now - written <= log_file_max_age) continue;
        std::error_code rm_ec;
        // remove returns false without an error when the file no longer exists; that is not
        // counted as deleted.
        if (!fs::remove(path, rm_ec) || rm_ec) {
            log::warn("purge_old_logs: {}: {}", path.string(), rm_ec ? rm_ec.message() : "already gone");
            continue;
        }
        ++deleted;
    }
    return deleted;
}

Result<std::size_t> purge_old_logs() {
    auto folder = TRY(logs_path());
    return purge_old_logs_in(folder, fs::file_time_type::clock::now());
}

void spawn_purge_old_logs(const framework::AppHandle& app) {
    // The lambda captures nothing, so the job does not depend on the handle staying alive.
    app.runtime().spawn_blocking([] {
        auto result = purge_old_logs();
        if (!result)
            log::warn("purge_old_logs: {}", result.error());
        else if (*result > 0)
            log::info("purge_old_logs: удалено старых файлов логов: {}", *result);
    });
}

} // namespace merivane::app
