#include "plugins/files/file_metadata/measure_folder_size.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "support/files/path_components.hpp"

namespace merivane::files {
namespace {

// An open directory that the entries listed from it are opened against; closed with the last
// pending entry that needs it, so open descriptors stay bounded by the depth of the walk.
class WalkDirFd {
public:
    explicit WalkDirFd(int fd) : fd_(fd) {}
    ~WalkDirFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    WalkDirFd(const WalkDirFd&) = delete;
    WalkDirFd& operator=(const WalkDirFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

using FileIdentity = std::pair<dev_t, ino_t>;

// A directory met in a listing, not yet opened.
struct PendingWalkDir {
    std::shared_ptr<const WalkDirFd> parent;
    std::string name;
    FileIdentity identity;
};

std::uint64_t saturating_total(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The identity of an open directory, or none when it is a mount root (a bind mount of the same
// file system keeps the device number, so the device alone does not tell).
std::optional<FileIdentity> walkable_identity(int fd) {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO, &sx) != 0) return std::nullopt;
    if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT))
        return std::nullopt;
    return FileIdentity{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino};
}

// Lists `dir` (whose device is `dev`): adds its files to `total`, queues its subdirectories on
// `stack`. Returns the errno of a failed listing, 0 on success.
int list_walk_dir(const std::shared_ptr<const WalkDirFd>& dir, dev_t dev, std::uint64_t& total,
                  std::vector<PendingWalkDir>& stack) {
    // The DIR stream owns a duplicate, so `dir` stays open for the subdirectories queued here.
    const int stream_fd = ::fcntl(dir->get(), F_DUPFD_CLOEXEC, 0);
    if (stream_fd < 0) return errno;
    DIR* stream = ::fdopendir(stream_fd);
    if (!stream) {
        const int error = errno;
        ::close(stream_fd);
        return error;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (!entry) {
            error = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(dir->get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != dev) continue; // another file system mounted here
            stack.push_back({dir, std::string(name), {st.st_dev, st.st_ino}});
            continue;
        }
        total = saturating_total(total, static_cast<std::uint64_t>(st.st_size));
    }
    ::closedir(stream);
    return error;
}

} // namespace

Result<std::uint64_t> measure_folder_size(const std::string& path) {
    if (has_nul_byte(path)) return fail(os_error(EINVAL));
    struct stat st {};
    if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(os_error(errno));
    if (S_ISLNK(st.st_mode)) return 0;
    if (!S_ISDIR(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);

    const int start_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (start_fd < 0) return fail(os_error(errno));
    auto start = std::make_shared<const WalkDirFd>(start_fd);
    struct stat start_st {};
    if (::fstat(start->get(), &start_st) != 0) return fail(os_error(errno));

    std::uint64_t total = 0;
    std::set<FileIdentity> walked{{start_st.st_dev, start_st.st_ino}};
    std::vector<PendingWalkDir> stack;
    if (int error = list_walk_dir(start, start_st.st_dev, total, stack)) return fail(os_error(error));

    while (!stack.empty()) {
        PendingWalkDir next = std::move(stack.back());
        stack.pop_back();
        const int fd = ::openat(next.parent->get(), next.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        next.parent.reset();
        if (fd < 0) continue;
        auto dir = std::make_shared<const WalkDirFd>(fd);
        // What was opened must be what was listed: a directory swapped in since is not walked.
        const auto identity = walkable_identity(dir->get());
        if (!identity || *identity != next.identity) continue;
        if (!walked.insert(*identity).second) continue;
        list_walk_dir(dir, identity->first, total, stack);
    }
    return total;
}

} // namespace merivane::files
