#include "plugins/agent/tools/fs_tools/private_paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "support/files/path_components.hpp"
#include "support/log.hpp"

namespace merivane::agent::tools {

namespace {

// What one walk of the private folders looks at at most: past either bound no file of two names
// can be told from the private ones.
constexpr std::size_t kPrivateWalkEntries = 200000;
constexpr std::size_t kPrivateWalkDepth = 64;

using FileIdentity = std::pair<dev_t, ino_t>;

FileIdentity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// One walk: the entries it may still look at, the folders already walked (a folder met twice,
// through a second private path or a mount, is walked once), and what it found.
struct PrivateWalk {
    std::size_t budget = kPrivateWalkEntries;
    std::set<FileIdentity> walked;
    std::vector<FileIdentity> files;
    std::set<uid_t> owners;

    // Whether the folder `st` is another account's: it is not walked, its owner is noted. Root's
    // are walked as the program's own.
    bool others(const struct stat& st) {
        if (st.st_uid == ::geteuid() || st.st_uid == 0) return false;
        owners.insert(st.st_uid);
        return true;
    }

    // Notes the regular files beneath the folder open at `top` (taken), never through a link.
    Result<> note(int top) {
        std::vector<std::unique_ptr<DIR, DirCloser>> stack;
        if (DIR* dir = ::fdopendir(top)) stack.emplace_back(dir);
        else {
            ::close(top);
            return {};
        }
        while (!stack.empty()) {
            DIR* dir = stack.back().get();
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                if (errno != 0) return fail(fmt::format("a private folder could not be listed: {}", files::system_error_text(errno)));
                stack.pop_back();
                continue;
            }
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            if (budget == 0) return fail(fmt::format("the private folders hold more than {} entries", kPrivateWalkEntries));
            --budget;
            if (entry->d_type != DT_REG && entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
            struct stat st {};
            if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISREG(st.st_mode)) {
                files.push_back(identity_of(st));
                continue;
            }
            if (!S_ISDIR(st.st_mode) || others(st) || !walked.insert(identity_of(st)).second) continue;
            if (stack.size() >= kPrivateWalkDepth)
                return fail(fmt::format("the private folders are nested deeper than {} levels", kPrivateWalkDepth));
            const int sub = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (sub < 0) continue; // unreadable, or no longer a folder: nothing of it can be linked from here
            DIR* opened = ::fdopendir(sub);
            if (opened == nullptr) {
                ::close(sub);
                continue;
            }
            stack.emplace_back(opened);
        }
        return {};
    }
};

} // namespace

std::vector<std::string> with_canonical_forms(std::vector<std::string> paths) {
    for (std::size_t i = 0, given = paths.size(); i < given; ++i) {
        std::error_code ec;
        auto canonical = std::filesystem::weakly_canonical(paths[i], ec).string();
        if (!ec && !canonical.empty() && canonical != paths[i]) paths.push_back(std::move(canonical));
    }
    return paths;
}

// /proc and /sys hold other processes' memory and environment and the kernel's settings, /dev
// the devices.
std::optional<std::string> refuse_private_path(const std::vector<std::string>& private_paths, const std::string& canonical) {
    static const std::string kSystemFolders[] = {"/proc", "/sys", "/dev"};
    bool refused = false;
    for (const auto& folder : kSystemFolders) refused = refused || files::path_starts_with(canonical, folder);
    for (const auto& path : private_paths) refused = refused || files::path_starts_with(canonical, path);
    if (!refused) return std::nullopt;
    return canonical + " is not available to the agent";
}

Result<PrivateFiles> PrivateFiles::find(const std::vector<std::string>& private_paths) {
    PrivateWalk walk;
    for (const auto& path : private_paths) {
        // The private path itself may be reached through a link (its configured form); what
        // lies beneath it is not.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            walk.files.push_back(identity_of(st));
            continue;
        }
        if (!S_ISDIR(st.st_mode) || walk.others(st)) continue;
        const int top = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        if (top < 0) continue;
        if (::fstat(top, &st) != 0 || walk.others(st) || !walk.walked.insert(identity_of(st)).second) {
            ::close(top);
            continue;
        }
        TRY(walk.note(top));
    }
    PrivateFiles found;
    found.files_ = std::move(walk.files);
    std::sort(found.files_.begin(), found.files_.end());
    found.owners_.assign(walk.owners.begin(), walk.owners.end());
    return found;
}

bool PrivateFiles::holds(const struct stat& file) const {
    if (!S_ISREG(file.st_mode) || file.st_nlink < 2) return false;
    if (std::binary_search(owners_.begin(), owners_.end(), file.st_uid)) return true;
    return std::binary_search(files_.begin(), files_.end(), identity_of(file));
}

Result<bool> is_private_file(const std::vector<std::string>& private_paths, const struct stat& file) {
    if (!S_ISREG(file.st_mode) || file.st_nlink < 2) return false;
    return TRY(PrivateFiles::find(private_paths)).holds(file);
}

std::optional<std::string> refuse_private_file(const std::vector<std::string>& private_paths, int fd, const std::string& shown) {
    const std::string refused = shown + " is not available to the agent";
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        log::warn("[agent] {} refused: it cannot be inspected: {}", shown, files::system_error_text(errno));
        return refused;
    }
    auto found = is_private_file(private_paths, st);
    if (!found) {
        log::warn("[agent] {} refused: it cannot be told from the program's private files: {}", shown, found.error());
        return refused;
    }
    if (*found) return refused;
    return std::nullopt;
}

} // namespace merivane::agent::tools
