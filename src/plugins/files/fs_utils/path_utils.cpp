/*
 * Resolves, checks and opens paths, replaces files and picks MIME types. Some functions work on
 * text alone, such as normalize_path_lexically and mime_type_for_path, while canonicalize_fs_path
 * and contain_path ask the file system through realpath(). contain_path returns a path string and
 * open_beneath an open descriptor, with the kernel applying the root limit during the open. No
 * state is kept between calls, and failures come back as messages in the Result.
 */
#include "plugins/files/fs_utils/path_utils.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "plugins/files/path_components.hpp"
#include "support/env.hpp"

namespace merivane::files {
namespace {

// Escapes quotes and backslashes only, for the log line: a"b becomes "a\"b".
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Splits at both kinds of slash and drops empty parts: "~/a//b\c" gives "~", "a", "b", "c".
std::vector<std::string_view> split_any(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= path.size()) {
        auto end = path.find_first_of("/\\", i);
        if (end == std::string_view::npos) end = path.size();
        if (end > i) out.push_back(path.substr(i, end - i));
        i = end + 1;
    }
    return out;
}

// Folds only A to Z; other bytes, such as those of accented letters, must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = a[i] >= 'A' && a[i] <= 'Z' ? a[i] - 'A' + 'a' : a[i];
        auto y = b[i] >= 'A' && b[i] <= 'Z' ? b[i] - 'A' + 'a' : b[i];
        if (x != y) return false;
    }
    return true;
}

// An empty HOME counts as unset, so no path is built on an empty base.
Result<std::string> home_folder() {
    auto home = env::get("HOME");
    if (!home || home->empty()) return fail("Could not determine the home directory");
    return *home;
}

Result<std::string> env_folder(const char* name, std::string_view fallback_below_home) {
    if (auto v = env::get(name); v && !v->empty()) return *v;
    return join_path(TRY(home_folder()), fallback_below_home);
}

std::string escaping(std::string_view path) { return fmt::format("Path escapes its root: {}", path); }

// With a null buffer realpath() allocates the result, which has to be freed here after the copy.
// error is written only on failure.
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

// The folders are functions, so the environment is read at each call and a missing HOME fails only
// the lookup that needs it.
UserFolders system_user_folders() {
    return {
        [] { return home_folder(); },
        [] { return env_folder("XDG_DOCUMENTS_DIR", "Documents"); },
        [] { return env_folder("XDG_DOWNLOAD_DIR", "Downloads"); },
    };
}

Result<std::string> resolve_user_path(const UserFolders& folders, std::string_view typed) {
    auto parts = split_any(typed);
    // split_any drops leading separators, so "/~/x" would also start with the part "~"; this check
    // leaves it unchanged. "~name/x" is unchanged too, as its first part is not exactly "~".
    bool leading_separator = !typed.empty() && (typed.front() == '/' || typed.front() == '\\');
    if (leading_separator || parts.empty() || parts.front() != "~") return std::string(typed);
    std::string base;
    // Index of the first part still to be joined. "~/Documents/a.txt" takes the documents folder
    // as base and moves on to 2, leaving "a.txt"; "~/src/a" keeps 1 and joins both parts below
    // home.
    std::size_t next = 1;
    if (parts.size() == 1) {
        base = TRY(folders.home());
    } else if (ascii_iequals(parts[1], "documents")) {
        base = TRY(folders.documents());
        next = 2;
    } else if (ascii_iequals(parts[1], "downloads")) {
        base = TRY(folders.downloads());
        next = 2;
    } else {
        base = TRY(folders.home());
    }
    for (std::size_t i = next; i < parts.size(); ++i) base = join_path(base, parts[i]);
    spdlog::info("[agent::fs_utils] resolved user-home path input={}, path={}", debug_quoted(typed), debug_quoted(base));
    return base;
}

// Works on the text alone and never looks at links. "/a/b/../c" gives "/a/c", "a/.." gives an
// empty string, and a ".." with nothing left to remove fails, even directly below "/".
Result<std::string> normalize_path_lexically(std::string_view path) {
    bool absolute = is_absolute_path(path);
    std::vector<std::string_view> out;
    for (auto part : path_components(path)) {
        if (part == "/") continue;
        if (part == "..") {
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

// Resolves links too, so the path has to exist.
Result<std::string> canonicalize_fs_path(std::string_view path) {
    int error = 0;
    auto r = real(std::string(path), error);
    if (!r) return fail(fmt::format("Failed to resolve filesystem path {}: {}", path, system_error_text(error)));
    return *r;
}

// Replaces the destination in one step: the bytes go to a temporary file, are synced, and are then
// renamed over it. A reader sees the old content or the new, not a mixture, and a failure before
// the rename leaves the old file in place.
Result<> write_temp_file(const std::string& destination, std::string_view bytes) {
    std::string parent;
    if (!parent_of(destination, parent) || file_name_of(destination).empty())
        return fail(fmt::format("Path has no parent directory: {}", destination));
    if (parent.empty()) parent = ".";
    std::optional<mode_t> mode;
    // Without an existing destination mode stays empty and the new file keeps the owner-only
    // permissions that mkostemp() sets.
    if (struct stat st {}; ::stat(destination.c_str(), &st) == 0) mode = st.st_mode & 07777;

    // Created in the destination's own folder because rename() cannot cross file systems.
    std::string temp = join_path(parent, ".merivane-tmp-XXXXXX");
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(fmt::format("Failed to create temporary file for {}: {}", destination, system_error_text(errno)));
    auto abandon = [&](std::string_view what) {
        // The message is built first, while errno still belongs to the step that failed; close()
        // and unlink() may change it.
        auto message = fmt::format("{} {}: {}", what, destination, system_error_text(errno));
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(std::move(message));
    };
    if (mode && ::fchmod(fd, *mode) != 0) return abandon("Failed to apply permissions to temporary file for");
    // write() may take fewer bytes than asked, so the loop goes on from what is done. A signal
    // repeats the call.
    for (std::size_t done = 0; done < bytes.size();) {
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("Failed to write temporary file for");
        }
        done += static_cast<std::size_t>(n);
    }
    // Synced before the rename, so that after a crash the new name does not point at content that
    // never reached the disk.
    if (::fsync(fd) != 0) return abandon("Failed to sync temporary file for");
    if (::rename(temp.c_str(), destination.c_str()) != 0) return abandon("Failed to replace");
    ::close(fd);
    // The rename itself reaches the disk with the folder.
    if (int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// Goes by the last extension, in any ASCII case: "a.tar.JSON" gives "application/json". Unknown
// extensions, names without one and names like ".md" give "text/plain". The returned views point
// at string literals, so they stay valid.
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
    if (dot == std::string::npos || dot == 0) return "text/plain";
    auto ext = std::string_view(name).substr(dot + 1);
    for (auto& [key, type] : table)
        if (ascii_iequals(ext, key)) return type;
    return "text/plain";
}

Result<std::string> contain_path(const std::string& root, const std::string& path) {
    int error = 0;
    auto canonical_root = real(root, error);
    if (!canonical_root)
        return fail(fmt::format("Failed to resolve filesystem path {}: {}", root, system_error_text(error)));
    // An absolute path is taken as it is, not placed below the root, and has to pass the same
    // prefix check at the end.
    std::string joined = is_absolute_path(path) ? path : join_path(*canonical_root, path);

    // The deepest existing ancestor, canonicalised, plus the components below it.
    auto parts = path_components(joined);
    // The components cut off so far, kept in path order by inserting at the front. With root "/r"
    // and a path "new/x" that does not exist yet, "x" and then "new" are cut, "/r" resolves, and
    // the result is "/r/new/x".
    std::vector<std::string_view> rest;
    std::optional<std::string> base;
    while (!parts.empty()) {
        std::string prefix;
        for (auto p : parts) prefix = p == "/" ? "/" : join_path(prefix, p);
        if ((base = real(prefix, error))) break;
        // Only "does not exist" allows a shorter prefix. Any other failure, such as a refused
        // permission or a link loop, is reported as an escape.
        if (error != ENOENT) return fail(escaping(path));
        rest.insert(rest.begin(), parts.back());
        parts.pop_back();
    }
    if (!base) return fail(escaping(path));
    std::string resolved = *base;
    for (auto p : rest) {
        // Below a folder that does not exist, ".." cannot be resolved by the file system, so it is
        // refused.
        if (p == "..") return fail(escaping(path));
        resolved = join_path(resolved, p);
    }
    if (!path_starts_with(resolved, *canonical_root)) return fail(escaping(path));
    return resolved;
}

// The caller owns the returned descriptor and must close it. root itself is opened normally, links
// included; the limit applies to relative.
Result<int> open_beneath(const std::string& root, const std::string& relative, int flags, unsigned mode) {
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return fail(fmt::format("Failed to resolve filesystem path {}: {}", root, system_error_text(errno)));
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // openat2() rejects a non-zero mode when nothing is to be created.
    how.mode = (flags & O_CREAT) ? mode : 0;
    // Makes the kernel refuse each step that would leave dir, whether by "..", an absolute path or
    // a link.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
    // Saved before close(dir), which could overwrite it.
    int error = errno;
    ::close(dir);
    if (fd < 0) {
        // EXDEV is how RESOLVE_BENEATH reports an attempt to leave the folder.
        if (error == EXDEV) return fail(escaping(relative));
        return fail(fmt::format("Failed to open {}: {}", relative, system_error_text(error)));
    }
    return static_cast<int>(fd);
}

} // namespace merivane::files
