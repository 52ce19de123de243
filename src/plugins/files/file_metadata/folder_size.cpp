/*
 * Sums file sizes below a path with a depth-first walk over a stack of path strings. The start is
 * examined by itself first: a link gives 0 and another non-folder its own size. Folders are then
 * popped, listed and closed one at a time, so only one is open at any moment.
 */
#include "plugins/files/file_metadata/folder_size.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

namespace merivane::files {
namespace {

// Compares with the room left, max - a, because a + b itself could wrap round.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

} // namespace

std::expected<std::uint64_t, int> folder_size(const std::string& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE, &st) != 0)
        return std::unexpected(errno);
    if (S_ISLNK(st.stx_mode)) return 0;
    if (!S_ISDIR(st.stx_mode)) return st.stx_size;

    std::uint64_t total = 0;
    std::vector<std::string> stack{path};
    // True until the first folder opens. Only then can a failed open be the start's own; later
    // failures just skip that folder.
    bool first = true;
    while (!stack.empty()) {
        auto folder = std::move(stack.back());
        stack.pop_back();
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!dir) {
            int error = errno;
            if (fd >= 0) ::close(fd);
            if (first) return std::unexpected(error);
            continue;
        }
        first = false;
        while (auto* entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct statx est {};
            if (::statx(::dirfd(dir), entry->d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE, &est) != 0) continue;
            if (S_ISLNK(est.stx_mode)) continue;
            if (S_ISDIR(est.stx_mode)) {
                // Adds a slash unless there is one: "/" and "usr" give "/usr", not "//usr".
                stack.push_back(folder + (folder.ends_with('/') ? "" : "/") + std::string(name));
                continue;
            }
            total = saturating_add(total, est.stx_size);
        }
        ::closedir(dir);
    }
    return total;
}

} // namespace merivane::files
