/*
 * Expands typed paths, checks whether a path stays inside a root, and opens, creates and replaces
 * files relative to a held folder descriptor. contain_path answers with a string that holds for
 * the moment of the check, while the functions taking a `dir` resolve names against an open
 * folder, so renaming or swapping the path that led to that folder no longer matters. Where
 * openat2 is missing, both openers that use it fall back to one shared walk that reports through
 * errno just as the system call does. A refused escape travels as an error marked with
 * kPathEscapesRoot, which escapes_root finds again.
 */
#include "support/files/path_utils.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "support/files/path_components.hpp"
#include "support/env.hpp"
#include "support/random.hpp"
#include "support/log.hpp"
#include "support/quote.hpp"
#include "support/ascii.hpp"

namespace merivane::files {

// The address of this object is its identity: escapes_root compares pointers, so a match depends
// neither on this text nor on the message of the failure.
const ErrorMark kPathEscapesRoot{"PathEscapesRoot"};

namespace {

std::vector<std::string_view> split_any(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= path.size()) {
        auto end = path.find_first_of("/\\", i);
        if (end == std::string_view::npos) end = path.size();
        // Only non-empty pieces are kept, so leading, doubled and trailing separators vanish:
        // "~\docs//a/" gives "~", "docs", "a". The views point into the caller's path and live no
        // longer than it.
        if (end > i) out.push_back(path.substr(i, end - i));
        i = end + 1;
    }
    return out;
}

Result<std::string> home_folder() {
    auto home = env::get("HOME");
    // A variable that is set but empty counts as missing, otherwise paths would be built on an
    // empty base.
    if (!home || home->empty()) return fail("Could not determine the home directory");
    return *home;
}

// The home directory is looked up only when the variable is unset or empty, so a set variable
// works even without HOME.
Result<std::string> env_folder(const char* name, std::string_view fallback_below_home) {
    if (auto v = env::get(name); v && !v->empty()) return *v;
    return join_path(TRY(home_folder()), fallback_below_home);
}

Error escaping(std::string_view path) { return Error::marked(kPathEscapesRoot, Error(fmt::format("Path escapes its root: {}", path))); }

// Returns the path with links resolved, or nothing with the errno of realpath in `error`. `error`
// is left untouched on success, so it has meaning only after an empty answer.
std::optional<std::string> real(const std::string& path, int& error) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) {
        error = errno;
        return std::nullopt;
    }
    std::string out(r);
    std::free(r);
    return out;
}

} // namespace

// The environment is read when a member is called, not here, so a later change of HOME is seen by
// the next call.
UserFolders system_user_folders() {
    return {
        [] { return home_folder(); },
        [] { return env_folder("XDG_DOCUMENTS_DIR", "Documents"); },
        [] { return env_folder("XDG_DOWNLOAD_DIR", "Downloads"); },
    };
}

Result<std::string> resolve_user_path(const UserFolders& folders, std::string_view typed) {
    auto parts = split_any(typed);
    // The split drops a leading separator, so "/~/a" would look like "~/a" without this test.
    bool leading_separator = !typed.empty() && (typed.front() == '/' || typed.front() == '\\');
    // The "~" must be a whole component: "~bob/a" has the first part "~bob" and comes back
    // unchanged.
    if (leading_separator || parts.empty() || parts.front() != "~") return std::string(typed);
    std::string base;
    // Index of the first part still to be appended. "~/Documents/a" takes the documents folder as
    // base and starts at 2, appending "a"; "~/notes/a" takes home and starts at 1, so "notes" is
    // kept.
    std::size_t next = 1;
    if (parts.size() == 1) {
        base = TRY(folders.home());
    } else if (ascii::iequals(parts[1], "documents")) {
        base = TRY(folders.documents());
        next = 2;
    } else if (ascii::iequals(parts[1], "downloads")) {
        base = TRY(folders.downloads());
        next = 2;
    } else {
        base = TRY(folders.home());
    }
    for (std::size_t i = next; i < parts.size(); ++i) base = join_path(base, parts[i]);
    log::info("[agent::fs_utils] resolved user-home path input={}, path={}", quote::plain(typed), quote::plain(base));
    return base;
}

// Works as a stack of names: a name is pushed and ".." pops one. "a/b/../c" gives "a/c", "/a/.."
// gives "/" and "a/.." gives an empty string.
Result<std::string> normalize_path_lexically(std::string_view path) {
    bool absolute = is_absolute_path(path);
    std::vector<std::string_view> out;
    for (auto part : path_components(path)) {
        if (part == "/") continue;
        if (part == "..") {
            // Nothing is left to pop, so the path climbs above its start. This holds for absolute
            // paths too: "/.." fails here instead of staying at "/" as the kernel would have it.
            if (out.empty()) return fail(escaping(path));
            out.pop_back();
            continue;
        }
        out.push_back(part);
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i > 0) result.push_back('/');
        result.append(out[i]);
    }
    return result;
}

// Every component has to exist, since realpath fails on a missing one; contain_path is the variant
// that accepts a path still to be created.
Result<std::string> canonicalize_fs_path(std::string_view path) {
    int error = 0;
    auto r = real(std::string(path), error);
    if (!r) return fail(fmt::format("Failed to resolve filesystem path {}: {}", path, system_error_text(error)));
    return *r;
}

namespace {

// Two hex digits of the token pick one letter, so six letters use twelve digits. The pair "ff" is
// 255, and 255 % 62 is 7, which picks "H".
std::string temp_file_name() {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    auto entropy = random::hex_token(6);
    std::string name = ".merivane-tmp-";
    for (std::size_t i = 0; i < 6; ++i)
        name += kAlphabet[std::stoul(entropy.substr(i * 2, 2), nullptr, 16) % kAlphabet.size()];
    return name;
}

} // namespace

Result<> write_temp_file_at(int dir, const std::string& name, const std::string& target, const ByteSource& source) {
    // The name goes straight into the calls relative to `dir`, so a separator or a dot name would
    // reach another folder or the folder itself.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return fail(fmt::format("Path has no parent directory: {}", target));
    // The permission bits of the file at the name itself, never of what a link there names, and
    // never a set-id or sticky bit; anything else at the name gives a new file's 0600.
    std::optional<mode_t> mode;
    if (struct stat st {}; ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 0777;

    std::string temp;
    int fd = -1;
    // Only a name already taken is worth another try with a new random one; any other error would
    // repeat, so it ends the loop with errno still set for the message below.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = temp_file_name();
        fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail(fmt::format("Failed to create temporary file for {}: {}", target, system_error_text(errno)));
    // The error is passed in as a value because close and unlinkat may overwrite errno. It closes
    // the descriptor and removes the temporary file, so it may be used only until the rename has
    // succeeded.
    auto abandon = [&](std::string_view what, int error) {
        auto message = fmt::format("{} {}: {}", what, target, system_error_text(error));
        ::close(fd);
        ::unlinkat(dir, temp.c_str(), 0);
        return fail(std::move(message));
    };
    // fchmod is needed because the mode given to openat is narrowed by the umask. It runs before
    // the first byte is written, so the content is never held under other permissions than the
    // final ones.
    if (mode && ::fchmod(fd, *mode) != 0) return abandon("Failed to apply permissions to temporary file for", errno);
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        auto got = source(buffer.data(), buffer.size());
        if (got < 0) {
            // An interrupted read delivered nothing, so the source is simply asked again.
            if (errno == EINTR) continue;
            return abandon("Failed to write temporary file for", errno);
        }
        if (got == 0) break;
        // write may accept less than it was offered: of 10 bytes it may take 4, and the next round
        // then offers the remaining 6 from offset 4.
        for (long done = 0; done < got;) {
            auto n = ::write(fd, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return abandon("Failed to write temporary file for", errno);
            }
            done += n;
        }
    }
    // The content must be on the disk before the rename, or a crash could leave the final name
    // pointing at an empty or partial file.
    if (::fsync(fd) != 0) return abandon("Failed to sync temporary file for", errno);
    // Both names are in the same folder and so on one file system, which lets the rename replace
    // the old entry in a single step. A link at `name` is itself replaced, not its target.
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return abandon("Failed to replace", errno);
    ::close(fd);
    // The rename itself reaches the disk with the folder.
    ::fsync(dir);
    return {};
}

Result<> write_temp_file(const std::string& destination, std::string_view bytes) {
    std::string parent;
    if (!parent_of(destination, parent) || file_name_of(destination).empty())
        return fail(fmt::format("Path has no parent directory: {}", destination));
    // A bare file name leaves the parent empty, and open fails on an empty string, so the working
    // directory is named explicitly.
    if (parent.empty()) parent = ".";
    int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return fail(fmt::format("Failed to create temporary file for {}: {}", destination, system_error_text(errno)));
    FileDescriptor owned(dir);
    // Lives outside the source so that it advances from call to call. With the 262144-byte buffer,
    // 600000 bytes are handed over as 262144, 262144 and 75712, and then 0 ends the copy.
    std::size_t offset = 0;
    return write_temp_file_at(owned.get(), file_name_of(destination), destination, [&](char* buffer, std::size_t size) -> long {
        auto n = std::min(size, bytes.size() - offset);
        std::memcpy(buffer, bytes.data() + offset, n);
        offset += n;
        return static_cast<long>(n);
    });
}

std::string_view mime_type_for_path(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"md", "text/markdown"},
        {"rs", "text/rust"},
        {"py", "text/x-python"},
        {"ts", "text/typescript"},
        {"tsx", "text/typescript"},
        {"js", "text/javascript"},
        {"jsx", "text/javascript"},
        {"html", "text/html"},
        {"htm", "text/html"},
        {"css", "text/css"},
        {"csv", "text/csv"},
        {"rtf", "text/rtf"},
        {"vue", "text/vue"},
        {"json", "application/json"},
        {"yaml", "application/yaml"},
        {"yml", "application/yaml"},
        {"toml", "application/toml"},
        {"xml", "application/xml"},
        {"pdf", "application/pdf"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"heic", "image/heic"},
        {"heif", "image/heif"},
        {"wav", "audio/wav"},
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"ogg", "audio/ogg"},
        {"flac", "audio/flac"},
        {"aac", "audio/aac"},
        {"aiff", "audio/aiff"},
        {"aif", "audio/aiff"},
    };
    auto name = file_name_of(path);
    auto dot = name.rfind('.');
    // A dot at the start marks a hidden file, not an extension, so ".md" is plain text. Otherwise
    // the last dot counts: "a.tar.json" is looked up as "json".
    if (dot == std::string::npos || dot == 0) return "text/plain";
    auto ext = std::string_view(name).substr(dot + 1);
    for (auto& [key, type] : table)
        if (ascii::iequals(ext, key)) return type;
    return "text/plain";
}

Result<std::string> contain_path(const std::string& root, const std::string& path) {
    int error = 0;
    auto canonical_root = real(root, error);
    if (!canonical_root)
        return fail(fmt::format("Failed to resolve filesystem path {}: {}", root, system_error_text(error)));
    // A relative path is hung on the canonical root, not on the working directory.
    std::string joined = is_absolute_path(path) ? path : join_path(*canonical_root, path);

    // The deepest existing ancestor, canonicalised, plus the components below it.
    auto parts = path_components(joined);
    std::vector<std::string_view> rest;
    std::optional<std::string> base;
    // Tries the whole path first and drops one component from the end per round. If only "/srv/w"
    // exists, "/srv/w/new/a.txt" leaves `base` at "/srv/w" and `rest` as "new", "a.txt"; inserting
    // at the front keeps their order.
    while (!parts.empty()) {
        std::string prefix;
        for (auto p : parts) prefix = p == "/" ? "/" : join_path(prefix, p);
        if ((base = real(prefix, error))) break;
        // Only a missing entry may be peeled off. With any other error, such as a denied folder or
        // a loop of links, the real location is unknown, so the path is refused.
        if (error != ENOENT) return fail(escaping(path));
        rest.insert(rest.begin(), parts.back());
        parts.pop_back();
    }
    if (!base) return fail(escaping(path));
    std::string resolved = *base;
    for (auto p : rest) {
        // Below a missing folder there is nothing to resolve ".." against, and appending it would
        // defeat the prefix comparison that follows.
        if (p == "..") return fail(escaping(path));
        resolved = join_path(resolved, p);
    }
    // Comparing whole components keeps "/srv/work2" from passing as a child of "/srv/work".
    if (!path_starts_with(resolved, *canonical_root)) return fail(escaping(path));
    return resolved;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its number, which the
    // system may hand out again for another file.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

Result<FileDescriptor> open_folder(const std::string& root) {
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return fail(fmt::format("Failed to resolve filesystem path {}: {}", root, system_error_text(errno)));
    return FileDescriptor(dir);
}

namespace {

// Used before a name reaches an unlink or a create, so that those act on a direct entry of the
// given folder.
bool single_component(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

} // namespace

// When the folder is missing, one round creates it and the next opens it, so the descriptor always
// comes from the openat that refuses links. `mode` is narrowed by the umask and does not touch a
// folder that was already there.
Result<FileDescriptor> make_folder_at(int dir, const std::string& name, unsigned mode, bool* made) {
    if (!single_component(name)) return fail(escaping(name));
    if (made) *made = false;
    // A few rounds: another account may swap the entry between the steps.
    for (int round = 0; round < 8; ++round) {
        const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return FileDescriptor(fd);
        if (errno == ENOENT) {
            if (::mkdirat(dir, name.c_str(), mode) == 0) {
                // EEXIST below means that another process created the entry first; the next round
                // opens it and `made` stays false.
                if (made) *made = true;
            } else if (errno != EEXIST) {
                return fail(fmt::format("Failed to create {}: {}", name, system_error_text(errno)));
            }
            continue;
        }
        if (errno != ELOOP && errno != ENOTDIR) return fail(fmt::format("Failed to open {}: {}", name, system_error_text(errno)));
        // Without AT_REMOVEDIR this call removes links and files but no folder. An entry that has
        // vanished meanwhile is as good as removed.
        if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
            return fail(fmt::format("Failed to remove {}: {}", name, system_error_text(errno)));
    }
    return fail(fmt::format("Failed to create {}: it keeps changing", name));
}

Result<FileDescriptor> open_own_file_at(int dir, const std::string& name, int flags, unsigned mode, bool fresh) {
    if (!single_component(name)) return fail(escaping(name));
    int fd = -1;
    // Without `fresh` the loop makes a single attempt. With it, EEXIST means that the name was
    // filled again between the unlink and the exclusive create, so both steps are repeated, up to
    // eight times.
    for (int round = 0; round < 8 && fd < 0; ++round) {
        if (fresh && ::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
            return fail(fmt::format("Failed to remove {}: {}", name, system_error_text(errno)));
        // Non-blocking, so that a fifo at the name cannot hold the open.
        fd = ::openat(dir, name.c_str(), flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (fresh ? O_EXCL : 0), mode);
        if (fd < 0 && !(fresh && errno == EEXIST)) {
            if (errno == ELOOP) return fail(escaping(name));
            return fail(fmt::format("Failed to open {}: {}", name, system_error_text(errno)));
        }
    }
    if (fd < 0) return fail(fmt::format("Failed to create {}: it keeps changing", name));
    // Owned from here on, so each failing check below also closes the file.
    FileDescriptor owned(fd);
    struct stat st {};
    // The checks look at the opened file and not at the name, so a swap of the name cannot change
    // their answer. A link count above one means the same file is also reachable under another
    // name, where writes and the new mode would show as well.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)
        return fail(fmt::format("{} is not a file of its own", name));
    // fchmod sets the exact mode regardless of the umask, also on a file that existed. The
    // non-blocking flag served only the open and is cleared unless the caller asked for it.
    if (::fchmod(fd, mode) != 0 || ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0))
        return fail(fmt::format("Failed to restrict {}: {}", name, system_error_text(errno)));
    return owned;
}

namespace {

// openat2 without the kernel's help: one component at a time, never following a link.
long open_beneath_by_walk(int dir, const std::string& relative, int flags, unsigned mode) {
    auto parts = path_components(relative);
    if (parts.empty() || parts.front() == "/") {
        errno = EXDEV;
        return -1;
    }
    // A duplicate, because `current` closes its descriptor at each step down and the caller's
    // `dir` must stay open.
    FileDescriptor current(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0) return -1;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == "..") {
            errno = EXDEV;
            return -1;
        }
        std::string name(parts[i]);
        int next = ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A plain file in the middle of the path is reported as an escape too, since O_DIRECTORY
        // with O_NOFOLLOW does not reliably tell it from a link.
        if (next < 0) return errno == ELOOP || errno == ENOTDIR ? (errno = EXDEV, -1) : -1;
        current = FileDescriptor(next);
    }
    if (parts.back() == "..") {
        errno = EXDEV;
        return -1;
    }
    std::string last(parts.back());
    return ::openat(current.get(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

} // namespace

Result<int> open_beneath_at(int dir, const std::string& relative, int flags, unsigned mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // openat2 rejects a non-zero mode when no file may be created, so the default of 0600 must not
    // be passed on for a plain open.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
    if (fd < 0 && errno == ENOSYS) fd = open_beneath_by_walk(dir, relative, flags, (flags & O_CREAT) ? mode : 0);
    // Saved at once, because building the messages may change errno.
    int error = errno;
    if (fd < 0) {
        if (error == EXDEV) return fail(escaping(relative));
        return fail(fmt::format("Failed to open {}: {}", relative, system_error_text(error)));
    }
    return static_cast<int>(fd);
}

Result<int> open_without_links(const std::string& path, int flags) {
    // There is no folder to start from, so a relative path would depend on the working directory.
    if (!is_absolute_path(path)) return fail(escaping(path));
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd < 0 && errno == ENOSYS) {
        FileDescriptor top(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (top.get() < 0) return fail(fmt::format("Failed to open {}: {}", path, system_error_text(errno)));
        // The walk refuses a leading "/", so "/srv/a" is walked as "srv/a" from the opened top
        // folder.
        fd = open_beneath_by_walk(top.get(), path.substr(1), flags, 0);
        // The walk reports a refused link as EXDEV, while openat2 with RESOLVE_NO_SYMLINKS uses
        // ELOOP; translating it lets one test below serve both.
        if (fd < 0 && errno == EXDEV) errno = ELOOP;
    }
    int error = errno;
    if (fd < 0) {
        if (error == ELOOP) return fail(escaping(path));
        return fail(fmt::format("Failed to open {}: {}", path, system_error_text(error)));
    }
    return static_cast<int>(fd);
}

// The root's descriptor is closed on return; the opened file does not depend on it. The caller
// owns the returned number and must close it.
Result<int> open_beneath(const std::string& root, const std::string& relative, int flags, unsigned mode) {
    auto dir = TRY(open_folder(root));
    return open_beneath_at(dir.get(), relative, flags, mode);
}

// An empty `relative` succeeds without creating anything. A failure halfway leaves the folders
// made so far in place.
Result<> make_folders_beneath(int dir, const std::string& relative) {
    auto parts = path_components(relative);
    if (!parts.empty() && parts.front() == "/") return fail(escaping(relative));
    FileDescriptor current(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0) return fail(system_error_text(errno));
    for (auto part : parts) {
        if (part == "..") return fail(escaping(relative));
        std::string name(part);
        // EEXIST says only that something has this name; the openat that follows decides whether
        // it is a real folder.
        if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return fail(system_error_text(errno));
        int next = ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (errno == ELOOP || errno == ENOTDIR) return fail(escaping(relative));
            return fail(system_error_text(errno));
        }
        current = FileDescriptor(next);
    }
    return {};
}

bool escapes_root(const Error& error) {
    // The mark may sit below outer errors that add context, so the whole chain of causes is
    // searched.
    for (const Error* layer = &error; layer; layer = layer->cause())
        if (layer->mark() == &kPathEscapesRoot) return true;
    return false;
}

} // namespace merivane::files
