#include "support/files/download_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <set>

#include "support/json/utf8.hpp"
#include "support/log.hpp"
#include "support/random.hpp"
#include "support/url/url.hpp"

namespace merivane::files {

namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr std::string_view kFallbackName = "download";
constexpr std::string_view kLandingPrefix = ".merivane-landing-";
constexpr std::size_t kLandingDigits = 16;

bool names_reserved_device(std::string_view name) {
    auto stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    std::string upper;
    for (char c : stem) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

void names_trim_tail(std::string& s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

// Cuts `s` to at most `limit` bytes on a character boundary (the text is valid UTF-8 here).
std::string names_cut(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) return std::string(s);
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return std::string(s.substr(0, end));
}

bool names_entry_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The name's n-th alternative, "stem (n).ext"; the stem is cut so the whole stays within a
// file name's 255 bytes (an extension that leaves no room goes into the stem).
std::string names_candidate(std::string_view name, unsigned n) {
    if (n == 0) return std::string(name);
    const std::filesystem::path p{std::string(name)};
    auto stem = p.stem().string();
    auto ext = p.extension().string(); // with its dot, or empty
    if (stem.empty()) stem = std::string(name), ext.clear();
    const auto suffix = fmt::format(" ({})", n);
    if (suffix.size() + ext.size() >= kMaxNameBytes) stem += ext, ext.clear();
    stem = names_cut(stem, kMaxNameBytes - suffix.size() - ext.size());
    return stem + suffix + ext;
}

std::string names_key(const std::filesystem::path& folder, std::string_view name) {
    return (folder / std::string(name)).string();
}

// Copies `size` bytes from `in` at `at` to `out`, in the kernel; false with errno set when it
// cannot, EXDEV/EINVAL/ENOSYS/EOPNOTSUPP before a byte was copied meaning that the two files
// cannot be copied between this way. A source that shrinks meanwhile ends the copy early.
bool names_copy_in_kernel(int in, off_t& at, off_t size, int out) {
    while (at < size) {
        loff_t from = at;
        const auto got = ::copy_file_range(in, &from, out, nullptr, static_cast<std::size_t>(size - at), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        at += got;
    }
    return true;
}

bool names_copy_buffered(int in, off_t& at, off_t size, int out) {
    std::array<char, 1 << 16> buffer{};
    while (at < size) {
        const auto got = ::pread(in, buffer.data(), std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(size - at)), at);
        if (got == 0) break;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        for (ssize_t done = 0; done < got;) {
            const auto put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
        }
        at += got;
    }
    return true;
}

// Copies the first `size` bytes of the open file `in` (what it held when it was checked: another
// account that keeps writing to it cannot make the copy endless) into the new file `name` of
// `to_dir` (O_EXCL, never through a link, private while it fills), which gets `mode` once whole and
// is on disk, its name too, when this answers; `taken` tells a name that exists already.
Result<FileDescriptor> names_copy_open_exclusive(int in, off_t size, mode_t mode, int to_dir, const std::string& name,
                                                 bool& taken) {
    const int out = ::openat(to_dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    taken = out < 0 && errno == EEXIST;
    if (out < 0) return fail(fmt::format("cannot create {}: {}", name, std::strerror(errno)));
    FileDescriptor placed(out);
    off_t at = 0;
    bool copied = names_copy_in_kernel(in, at, size, out);
    if (!copied && at == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
        copied = names_copy_buffered(in, at, size, out);
    const char* step = "copy into";
    if (copied && ::fchmod(out, mode) != 0) copied = false, step = "set the mode of";
    // The staged file goes once this answers: the copy and its name must outlive a crash, as a
    // rename would.
    if (copied && (::fsync(out) != 0 || ::fsync(to_dir) != 0)) copied = false, step = "write out";
    if (!copied) {
        const int error = errno;
        ::unlinkat(to_dir, name.c_str(), 0);
        return fail(fmt::format("cannot {} {}: {}", step, name, std::strerror(error)));
    }
    return placed;
}

bool names_same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

} // namespace

std::string safe_download_name(std::string_view suggested) {
    if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
        suggested = suggested.substr(slash + 1);
    std::string out;
    for (std::size_t i = 0; i < suggested.size();) {
        char32_t code_point = 0;
        const auto n = wire::utf8::decode(suggested.substr(i), code_point);
        if (n == 0) { // not text: one replacement per stray byte
            out += '_';
            ++i;
            continue;
        }
        const auto b0 = static_cast<unsigned char>(suggested[i]);
        const bool control = (n == 1 && (b0 < 0x20 || b0 == 0x7F)) ||
                             (n == 2 && b0 == 0xC2 && static_cast<unsigned char>(suggested[i + 1]) < 0xA0);
        if (!control) {
            if (n == 1 && std::string_view("<>:\"|?*").find(suggested[i]) != std::string_view::npos)
                out += '_';
            else
                out.append(suggested.substr(i, n));
        }
        i += n;
    }
    out.erase(0, out.find_first_not_of('.') == std::string::npos ? out.size() : out.find_first_not_of('.'));
    names_trim_tail(out);
    if (out.empty()) return std::string(kFallbackName);
    if (names_reserved_device(out)) out = "_" + out;
    if (out.size() > kMaxNameBytes) {
        const auto dot = out.rfind('.');
        std::string ext = dot != std::string::npos && dot > 0 ? out.substr(dot) : std::string();
        if (ext.size() > kMaxNameBytes / 2) ext.clear();
        std::string stem = names_cut(out.substr(0, out.size() - ext.size()), kMaxNameBytes - ext.size());
        names_trim_tail(stem);
        out = stem.empty() ? std::string(kFallbackName) + ext : stem + ext;
    }
    return out;
}

std::string download_file_name(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    if (const auto slash = url.rfind('/'); slash != std::string_view::npos) url = url.substr(slash + 1);
    std::string segment(url);
    if (auto decoded = url::percent_decode(segment); wire::utf8::valid(decoded)) segment = std::move(decoded);
    return safe_download_name(segment);
}

std::string landing_temporary_name() { return std::string(kLandingPrefix) + random::hex_token(kLandingDigits / 2); }

bool is_landing_temporary_name(std::string_view name) {
    if (!name.starts_with(kLandingPrefix) || name.size() != kLandingPrefix.size() + kLandingDigits) return false;
    return std::ranges::all_of(name.substr(kLandingPrefix.size()),
                               [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string DownloadNames::unique_download_name(const std::filesystem::path& folder, std::string_view name) const {
    std::lock_guard lock(mutex_);
    for (unsigned n = 0;; ++n) {
        auto candidate = names_candidate(name, n);
        if (!names_entry_exists(folder / candidate) && !taken_.contains(names_key(folder, candidate))) return candidate;
    }
}

std::string DownloadNames::reserve_download_name(const std::filesystem::path& folder, std::string_view name) {
    std::lock_guard lock(mutex_);
    for (unsigned n = 0;; ++n) {
        auto candidate = names_candidate(name, n);
        auto key = names_key(folder, candidate);
        if (!names_entry_exists(folder / candidate) && !taken_.contains(key)) {
            taken_.insert(std::move(key));
            return candidate;
        }
    }
}

void DownloadNames::release_download_name(const std::filesystem::path& folder, std::string_view name) {
    std::lock_guard lock(mutex_);
    taken_.erase(names_key(folder, name));
}

Result<DownloadNames::Placed> DownloadNames::move_open_download_into_place(int file, int from_dir, const std::string& from,
                                                                           int to_dir, const std::filesystem::path& folder,
                                                                           std::string_view name) const {
    struct stat opened {};
    if (::fstat(file, &opened) != 0) return fail(fmt::format("cannot read {}: {}", from, std::strerror(errno)));
    const auto own_key = names_key(folder, name);
    for (unsigned n = 0; n < 100000; ++n) {
        const auto candidate = names_candidate(name, n);
        {
            std::lock_guard lock(mutex_);
            const auto key = names_key(folder, candidate);
            if (key != own_key && taken_.contains(key)) continue;
        }
        bool taken = false;
        auto copied = names_copy_open_exclusive(file, opened.st_size, opened.st_mode & 0777, to_dir, candidate, taken);
        if (taken) continue;
        if (!copied) return std::unexpected(copied.error());
        // What the name holds now is the staging folder's own; the file is only removed when it
        // still is the one copied.
        if (struct stat still {}; ::fstatat(from_dir, from.c_str(), &still, AT_SYMLINK_NOFOLLOW) == 0 && names_same_file(still, opened))
            ::unlinkat(from_dir, from.c_str(), 0);
        return Placed{candidate, std::move(*copied)};
    }
    return fail(fmt::format("no free name for {} in {}", std::string(name), folder.string()));
}

void remove_landing_leftovers(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* entries = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!entries) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        log::debug("[engine] no unfinished downloads looked for in {}: {}", folder.string(), std::strerror(error));
        return;
    }
    const int dir = ::dirfd(entries);
    for (const dirent* entry; (entry = ::readdir(entries)) != nullptr;) {
        if (!is_landing_temporary_name(entry->d_name)) continue;
        struct stat st {};
        if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || st.st_nlink != 1)
            continue;
        const bool removed = ::unlinkat(dir, entry->d_name, 0) == 0;
        const int error = errno;
        const auto path = (folder / entry->d_name).string();
        if (removed)
            log::info("[engine] a download an earlier run left unfinished is removed: {}", path);
        else
            log::warn("[engine] a download an earlier run left unfinished cannot be removed: {}: {}", path,
                      std::strerror(error));
    }
    ::closedir(entries);
}

} // namespace merivane::files
