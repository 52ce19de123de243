/*
 * Works out where the application keeps its files and creates folders on request. There are two
 * bases: the data root, which APP_DATA_DIR can replace and which holds the logs and `User Data`,
 * and the local data folder, which ignores that variable and holds contexts and favicons. Ids are
 * checked before they become part of a path, and errors carry the name of the operation that was
 * asked for.
 */
#include "app/directories.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "support/env.hpp"
#include "support/quote.hpp"

namespace merivane::app {
namespace {

namespace fs = std::filesystem;

// An existing folder is no error to create_directories; new ones get their permissions from the
// process's umask, unlike the last folder of ensure_private_folder.
Result<fs::path> ensure_folder(std::string_view operation, fs::path path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return fail(fmt::format("{}: failed to create {}: {}", operation, path.string(), ec.message()));
    return path;
}

// The data root and whether it is the application's own folder (not one named by APP_DATA_DIR).
Result<std::pair<fs::path, bool>> data_root() {
    // An empty variable counts as unset. The false flag later keeps an existing folder named here
    // from having its permissions changed.
    if (auto dir = env::get("APP_DATA_DIR"); dir && !dir->empty()) return std::pair{fs::path(*dir), false};
    return std::pair{TRY(root_path()), true};
}

Result<fs::path> xdg_data_home() {
    // The XDG rules ask for absolute paths, so a relative value is ignored and HOME decides:
    // `/home/u` gives `/home/u/.local/share`.
    if (auto xdg = env::get("XDG_DATA_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute())
        return fs::path(*xdg);
    auto home = env::get("HOME");
    if (!home || home->empty()) return fail("HOME is not set");
    return fs::path(*home) / ".local" / "share";
}

} // namespace

Result<fs::path> local_data_folder() {
    auto base = xdg_data_home();
    if (!base) return fail(Error::wrap("failed to read XDG_DATA_HOME", base.error()));
    return *base / std::string(app_identifier);
}

fs::path roaming_folder() {
    if (auto xdg = env::get("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return fs::path(*xdg) / std::string(app_identifier);
    if (auto home = env::get("HOME"); home && !home->empty())
        return fs::path(*home) / ".config" / std::string(app_identifier);
    // An empty path means that neither variable gave a base; callers have to check for it.
    return {};
}

Result<fs::path> root_path() {
    if (auto dir = env::get("APP_DATA_DIR"); dir && !dir->empty()) return fs::path(*dir);
    auto base = xdg_data_home();
    if (!base) return fail(Error::wrap("root_path: failed to read XDG_DATA_HOME", base.error()));
    return *base / std::string(app_identifier);
}

fs::path default_log_folder() {
    if (auto folder = local_data_folder()) return *folder / "logs";
    return fs::temp_directory_path() / std::string(app_identifier) / "logs";
}

Result<fs::path> ensure_private_folder(std::string_view operation, const fs::path& path, bool tighten_existing) {
    auto failed = [&](std::error_code ec) {
        return fail(fmt::format("{}: failed to create {}: {}", operation, path.string(), ec.message()));
    };
    std::error_code ec;
    bool created = false;
    if (!fs::is_directory(path, ec)) {
        if (path.has_parent_path()) {
            fs::create_directories(path.parent_path(), ec);
            if (ec) return failed(ec);
        }
        // EEXIST means the path appeared after the check above or is not a folder; the check that
        // follows accepts a folder and fails on anything else.
        if (::mkdir(path.c_str(), private_folder_mode) == 0)
            created = true;
        else if (errno != EEXIST)
            return failed(std::error_code(errno, std::generic_category()));
        if (!fs::is_directory(path, ec)) return failed(ec ? ec : std::make_error_code(std::errc::not_a_directory));
    }
    struct stat st {};
    // The umask can clear bits of mkdir's mode, so even a new folder may need the chmod. 07777
    // drops the file type from st_mode before the comparison, and another user's folder is left as
    // it is.
    if ((created || tighten_existing) && ::stat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid() &&
        (st.st_mode & 07777) != private_folder_mode)
        ::chmod(path.c_str(), private_folder_mode);
    return path;
}

namespace {

Result<fs::path> ensure_data_root_for(std::string_view operation) {
    auto [root, own] = TRY(data_root());
    return ensure_private_folder(operation, root, own);
}

} // namespace

Result<fs::path> ensure_data_root() { return ensure_data_root_for("ensure_data_root"); }

Result<fs::path> logs_path() {
    // The log folder is tightened even below a root named by APP_DATA_DIR.
    return ensure_private_folder("logs_path", TRY(ensure_data_root_for("logs_path")) / "logs", true);
}

Result<fs::path> user_data_path() {
    return ensure_folder("user_data_path", TRY(ensure_data_root_for("user_data_path")) / "User Data");
}

Result<fs::path> profile_path(std::string_view name) {
    // The empty name needs its own test, as is_safe_folder_name accepts it.
    if (name.empty() || !is_safe_folder_name(name)) return fail(fmt::format("invalid profile id: {}", quote::with_controls(name)));
    return ensure_folder("profile_path", TRY(user_data_path()) / std::string(name));
}

Result<fs::path> app_local_data_path() {
    auto folder = local_data_folder();
    if (!folder) return fail(Error::wrap("app_local_data_path: app_local_data_dir failed", folder.error()));
    return *folder;
}

Result<fs::path> context_path(std::string_view id) {
    if (id.empty() || !is_safe_folder_name(id)) return fail(fmt::format("invalid context id: {}", quote::with_controls(id)));
    return TRY(app_local_data_path()) / std::string(id);
}

Result<fs::path> context_downloads_path(std::string_view id) {
    // Creates the context's folder as well, since context_path only composes the path.
    return ensure_folder("context_downloads_path", TRY(context_path(id)) / "Downloads");
}

Result<fs::path> favicons_path() { return ensure_folder("favicons_path", TRY(app_local_data_path()) / "favicons"); }

bool is_safe_folder_name(std::string_view id) {
    for (char c : id) {
        // Without dots and slashes, names such as `..` or `a/b` cannot lead out of the parent
        // folder. Spaces and non-ASCII bytes fail too.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

} // namespace merivane::app
