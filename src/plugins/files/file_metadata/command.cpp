/*
 * Lists folders, probes single paths and measures folder sizes, and wraps that blocking work in
 * asynchronous commands. The free functions make the system calls and report failures as command
 * errors. The FileMetadataCommands methods move their arguments into a task for spawn_, which does
 * the work and hands the result to reply. Size walks and limited tree listings first take a permit
 * from a PermitQueue. The tasks for sizes and tree listings capture this, so the object must
 * outlive them.
 */
#include "plugins/files/file_metadata/command.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>

#include "plugins/files/file_metadata/measure_folder_size.hpp"
#include "plugins/files/file_metadata/type_name_cache.hpp"
#include "support/files/path_components.hpp"
#include "plugins/files/text_case.hpp"
#include "support/log.hpp"
#include "support/quote.hpp"

namespace merivane::files {
namespace {

// Times before 1970 give none, since the result is unsigned. 2 s and 500000000 ns give 2*1000 +
// 500 = 2500.
std::optional<std::uint64_t> unix_millis(const struct statx_timestamp& t) {
    if (t.tv_sec < 0) return std::nullopt;
    return static_cast<std::uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

Result<DirPtr> open_dir(const std::string& folder) {
    if (has_nul_byte(folder)) return fail(os_error(EINVAL));
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    // On success the stream owns the descriptor and closedir() closes it. On failure it is still
    // ours, and errno is saved first because close() may change it.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int e = errno;
        ::close(fd);
        return fail(os_error(e));
    }
    return DirPtr(dir);
}

} // namespace

Result<std::vector<types::FileMetadata>> read_files_metadata(const std::string& folder, TypeNameCache& type_names) {
    auto dir = open_dir(folder);
    if (!dir) {
        // A missing folder is an ordinary answer and is not logged.
        if (!is_not_found(errno_of(dir.error())))
            log::debug("[read_files_metadata] failed read_dir for {}: {}", quote::plain(folder), dir.error());
        return fail(to_error(map_errno(errno_of(dir.error()))));
    }
    std::vector<types::FileMetadata> files;
    for (;;) {
        // readdir() returns null both at the end and on an error; errno tells them apart only if
        // it was cleared before the call.
        errno = 0;
        auto* entry = ::readdir(dir->get());
        if (!entry) {
            if (errno != 0 && !is_not_found(errno))
                log::error("[read_files_metadata] failed read entry: {}", system_error_text(errno));
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !valid_utf8(name)) continue;
        struct statx st {};
        // Looked up relative to the open folder, so a rename of the folder during the listing does
        // not matter. Links are not followed: a link is reported as itself, with its own size.
        if (::statx(::dirfd(dir->get()), entry->d_name, AT_SYMLINK_NOFOLLOW,
                    STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &st) != 0)
            continue; // gone since it was listed
        types::FileMetadata m;
        m.name = std::string(name);
        m.is_symlink = S_ISLNK(st.stx_mode);
        m.is_directory = S_ISDIR(st.stx_mode);
        m.is_file = S_ISREG(st.stx_mode);
        m.is_hidden = name.starts_with('.');
        // Not every file system records a creation time; the mask says whether the kernel filled
        // it in.
        if (st.stx_mask & STATX_BTIME) m.birthtime = unix_millis(st.stx_btime);
        m.modified_time = unix_millis(st.stx_mtime);
        // Folders get neither a type name nor a size. A link to a folder is not a folder here, so
        // it gets both.
        if (!m.is_directory) {
            m.system_type = type_names.lookup(join_path(folder, name));
            m.size = st.stx_size;
        }
        files.push_back(std::move(m));
    }
    return files;
}

Result<bool> path_entry_exists(const std::string& path) {
    struct statx st {};
    // Stands as the error when the NUL check keeps statx from being called. EINVAL is not "not
    // found", so such a path fails instead of answering false.
    int error = EINVAL;
    if (!has_nul_byte(path)) {
        if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) == 0) return true;
        error = errno;
    }
    if (is_not_found(error)) return false;
    log::debug("[path_entry_exists] failed to read metadata for {}: {}", quote::plain(path), system_error_text(error));
    return fail(to_error(FilePathError::Os));
}

Result<std::vector<types::TreeFolderMetadata>> read_tree_children(const std::string& folder, std::optional<std::uint64_t> limit) {
    auto dir = open_dir(folder);
    if (!dir) return fail(to_error(map_errno(errno_of(dir.error()))));
    std::vector<types::TreeFolderMetadata> children;
    // Tested after the open, so a folder that cannot be opened fails even with a limit of 0.
    if (limit && *limit == 0) return children;
    for (;;) {
        errno = 0;
        auto* entry = ::readdir(dir->get());
        if (!entry) {
            // Unlike read_files_metadata, an error part way discards the children read so far and
            // fails the whole call.
            if (errno != 0) return fail(to_error(map_errno(errno)));
            break;
        }
        std::string_view name = entry->d_name;
        if (name.starts_with('.') || !valid_utf8(name)) continue; // also "." and ".."
        bool is_dir = entry->d_type == DT_DIR;
        // Some file systems leave the type out of the listing, and then it takes a statx per
        // entry. Links are not followed here either, so a link to a folder stays out in both
        // cases.
        if (entry->d_type == DT_UNKNOWN) {
            struct statx st {};
            if (::statx(::dirfd(dir->get()), entry->d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) != 0) continue;
            is_dir = S_ISDIR(st.stx_mode);
        }
        if (!is_dir) continue;
        children.push_back({std::string(name)});
        if (limit && children.size() >= *limit) break;
    }
    return children;
}

void FileMetadataCommands::get_files_metadata(std::string folder_path, Reply<types::FilesMetadata> reply) {
    // The task holds its own share of the type name cache and does not capture this.
    spawn_([folder = std::move(folder_path), type_names = type_names_, reply = std::move(reply)]() mutable {
        try {
            auto files = read_files_metadata(folder, *type_names);
            if (!files) return reply(fail(std::move(files).error()));
            reply(types::FilesMetadata{std::move(*files)});
        } catch (const std::exception& e) {
            log::error("[get_files_metadata] blocking task failed: {}", e.what());
            reply(fail(to_error(FilePathError::Os)));
        }
    });
}

void FileMetadataCommands::get_folder_size(std::string absolute_path, Reply<std::uint64_t> reply) {
    // The walk is spawned once a permit is granted, so a waiting call is just a stored callback.
    folder_size_permits_.acquire([this, path = std::move(absolute_path), reply = std::move(reply)]() mutable {
        spawn_([this, path = std::move(path), reply = std::move(reply)]() mutable {
            Result<std::uint64_t> total = fail(os_error(EIO));
            try {
                total = measure_folder_size(path);
            } catch (const std::exception& e) {
                log::debug("[get_folder_size] blocking task failed for {}: {}", quote::plain(path), e.what());
                folder_size_permits_.release();
                return reply(fail(to_error(FilePathError::Os)));
            }
            // The permit goes back before reply runs, so a slow reply does not hold up the next
            // walk. The catch branch gives it back itself and returns, which keeps one release for
            // each acquire.
            folder_size_permits_.release();
            if (total) return reply(*total);
            const int error = errno_of(total.error());
            if (!is_not_found(error) && error != EACCES)
                log::debug("[get_folder_size] failed for {}: {}", quote::plain(path), total.error());
            reply(fail(to_error(map_errno(error))));
        });
    });
}

void FileMetadataCommands::path_entry_exists(std::string absolute_path, Reply<bool> reply) {
    spawn_([path = std::move(absolute_path), reply = std::move(reply)]() mutable {
        // Qualified because the method of the same name hides the free function.
        reply(files::path_entry_exists(path));
    });
}

void FileMetadataCommands::list_tree_children(std::string folder_path, std::optional<std::uint64_t> limit,
                                              Reply<std::vector<types::TreeFolderMetadata>> reply) {
    // Shared by both ways in; permit says whether this run holds one of tree_permits_ and so has
    // to give it back after the read.
    auto run = [this, limit](std::string folder, Reply<std::vector<types::TreeFolderMetadata>> reply, bool permit) {
        spawn_([this, limit, permit, folder = std::move(folder), reply = std::move(reply)]() mutable {
            auto children = read_tree_children(folder, limit);
            if (permit) tree_permits_.release();
            if (!children) return reply(fail(std::move(children).error()));
            reply(std::move(*children));
        });
    };
    // Without a limit the listing starts at once and takes no permit.
    if (!limit) return run(std::move(folder_path), std::move(reply), false);
    tree_permits_.acquire([run, folder = std::move(folder_path), reply = std::move(reply)]() mutable {
        run(std::move(folder), std::move(reply), true);
    });
}

} // namespace merivane::files
