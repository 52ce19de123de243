#include "support/files/download_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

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

// The copy goes in chunks of this size, each preceded by a look at whether to stop.
constexpr off_t kLandingChunk = off_t{4} << 20;

// The staged file `name` of `dir`, never through a link: a regular file of one name, `owner`'s.
Result<FileDescriptor> names_open_staged(int dir, const std::string& name, uid_t owner) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP) return fail(fmt::format("the staged {} is a link", name));
    if (fd < 0) return fail(fmt::format("cannot open the staged {}: {}", name, std::strerror(errno)));
    FileDescriptor staged(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != owner)
        return fail(fmt::format("the staged {} is not a file of the engine's own", name));
    return staged;
}

// The mode of a file this process saves: 0666 less its umask (read without changing it; 022 when
// it cannot be read), and never a write bit for the group or others.
mode_t names_saved_file_mode() {
    mode_t mask = 022;
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (unsigned value = 0; std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value & 0777);
                break;
            }
        std::fclose(status);
    }
    return 0666 & ~mask & ~mode_t{022};
}

// The file a landing fills in the target folder: unnamed (O_TMPFILE) where its file system allows,
// else under a hidden name of the landing's own form. Gone with this object unless named.
class NamesTemporary {
public:
    static Result<NamesTemporary> make(int dir) {
        NamesTemporary made;
        made.dir_ = dir;
        int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return fail(fmt::format("cannot make a temporary file: {}", std::strerror(errno)));
        for (int round = 0; fd < 0 && round < 8; ++round) {
            made.hidden_ = landing_temporary_name();
            fd = ::openat(dir, made.hidden_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            const int error = errno;
            made.hidden_.clear(); // never made: nothing to remove
            return fail(fmt::format("cannot make a temporary file: {}", std::strerror(error)));
        }
        made.file_ = FileDescriptor(fd);
        return made;
    }
    NamesTemporary(NamesTemporary&& other) noexcept
        : dir_(other.dir_), hidden_(std::exchange(other.hidden_, {})), file_(std::move(other.file_)) {}
    NamesTemporary& operator=(NamesTemporary&&) = delete;
    ~NamesTemporary() {
        if (!hidden_.empty()) ::unlinkat(dir_, hidden_.c_str(), 0);
    }
    int fd() const { return file_.get(); }
    // The file's links before it is named: none unnamed, one hidden.
    nlink_t links_before() const { return hidden_.empty() ? 0 : 1; }

    // Gives the file `name` in the folder without replacing anything; false with errno set.
    bool name(const std::string& name) {
        if (hidden_.empty()) {
            const auto self = fmt::format("/proc/self/fd/{}", file_.get());
            if (::linkat(AT_FDCWD, self.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
            return errno == ENOENT && ::linkat(file_.get(), "", dir_, name.c_str(), AT_EMPTY_PATH) == 0; // no /proc
        }
        bool named = ::renameat2(dir_, hidden_.c_str(), dir_, name.c_str(), RENAME_NOREPLACE) == 0;
        if (!named && (errno == EINVAL || errno == ENOSYS)) // a file system without the flag: a link replaces nothing either
            named = ::linkat(dir_, hidden_.c_str(), dir_, name.c_str(), 0) == 0;
        if (named) {
            ::unlinkat(dir_, hidden_.c_str(), 0); // gone already after a rename
            hidden_.clear();
        }
        return named;
    }
    FileDescriptor take() && { return std::move(file_); }

private:
    NamesTemporary() = default;
    int dir_ = -1;
    std::string hidden_; // empty: unnamed
    FileDescriptor file_;
};

// Copies exactly `size` bytes of `in` into `out`, in the kernel where the two files allow, asking
// `stop` before each chunk. A source that ends first is refused.
Result<> names_copy(int in, off_t size, int out, const std::function<bool()>& stop, const std::string& into) {
    bool in_kernel = true;
    std::vector<char> buffer;
    for (off_t at = 0; at < size;) {
        if (stop && stop()) return fail(fmt::format("the landing of {} was stopped", into));
        const off_t end = std::min(size, at + kLandingChunk);
        while (at < end) {
            ssize_t got = 0;
            if (in_kernel) {
                loff_t from = at;
                got = ::copy_file_range(in, &from, out, nullptr, static_cast<std::size_t>(end - at), 0);
                // Files the kernel cannot copy between: EXDEV/EINVAL/ENOSYS/EOPNOTSUPP before a byte went.
                if (got < 0 && at == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                    in_kernel = false;
                    buffer.resize(1 << 16);
                    continue;
                }
            } else {
                got = ::pread(in, buffer.data(), std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(end - at)), at);
                for (ssize_t done = 0; got > 0 && done < got;) {
                    const auto put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
                    if (put < 0 && errno == EINTR) continue;
                    if (put <= 0) return fail(fmt::format("cannot copy into {}: {}", into, std::strerror(put < 0 ? errno : EIO)));
                    done += put;
                }
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return fail(fmt::format("cannot copy into {}: {}", into, std::strerror(errno)));
            if (got == 0) return fail(fmt::format("the staged file of {} shrank as it was copied", into));
            at += got;
        }
    }
    return {};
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

Result<DownloadNames::Placed> DownloadNames::land_download(const Landing& landing) const {
    const auto& into = landing.name;
    const auto staged = TRY(names_open_staged(landing.from_dir, landing.from, landing.owner));
    struct stat opened {};
    if (::fstat(staged.get(), &opened) != 0) return fail(fmt::format("cannot read {}: {}", landing.from, std::strerror(errno)));
    // Only the bytes the engine reported are landed: a staged file grown past them (a hole costs
    // it nothing) or cut short is not the download.
    if (opened.st_size != landing.received)
        return fail(fmt::format("the staged {} holds {} bytes where {} were received", landing.from, opened.st_size,
                                landing.received));
    if (landing.total > 0 && opened.st_size != landing.total)
        return fail(fmt::format("the staged {} holds {} bytes where {} were announced", landing.from, opened.st_size,
                                landing.total));
    auto temporary = TRY(NamesTemporary::make(landing.to_dir));
    const int out = temporary.fd();
    TRY(names_copy(staged.get(), opened.st_size, out, landing.stop, into));
    if (struct stat after {}; ::fstat(staged.get(), &after) != 0 || after.st_size != opened.st_size)
        return fail(fmt::format("the staged file of {} changed size as it was copied", into));
    // The program's own file from here on, whatever the engine does to the staged one; it is on
    // disk before it has a name, as the staged file goes once this answers.
    if (landing.owner != ::geteuid() && ::fchown(out, ::geteuid(), ::getegid()) != 0)
        return fail(fmt::format("cannot hand {} over: {}", into, std::strerror(errno)));
    if (::fchmod(out, names_saved_file_mode()) != 0)
        return fail(fmt::format("cannot set the mode of {}: {}", into, std::strerror(errno)));
    if (::fsync(out) != 0) return fail(fmt::format("cannot write out {}: {}", into, std::strerror(errno)));
    if (struct stat st {}; ::fstat(out, &st) != 0 || st.st_nlink != temporary.links_before())
        return fail(fmt::format("cannot hand {} over: the engine gave it another name", into));

    const auto own_key = names_key(landing.folder, into);
    std::optional<std::string> named;
    for (unsigned n = 0; n < 100000 && !named; ++n) {
        auto candidate = names_candidate(into, n);
        {
            std::lock_guard lock(mutex_);
            const auto key = names_key(landing.folder, candidate);
            if (key != own_key && taken_.contains(key)) continue;
        }
        if (temporary.name(candidate)) named = std::move(candidate);
        else if (errno != EEXIST) return fail(fmt::format("cannot name {}: {}", candidate, std::strerror(errno)));
    }
    if (!named) return fail(fmt::format("no free name for {} in {}", into, landing.folder.string()));
    // The name given, removed again when it is not the file's only one or cannot be written out.
    const auto unname = [&](std::string why) -> Result<Placed> {
        if (struct stat own {}, now {}; ::fstat(out, &own) == 0 &&
                                        ::fstatat(landing.to_dir, named->c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                                        names_same_file(own, now))
            ::unlinkat(landing.to_dir, named->c_str(), 0);
        return fail(std::move(why));
    };
    if (struct stat st {}; ::fstat(out, &st) != 0 || st.st_nlink != 1)
        return unname(fmt::format("cannot hand {} over: the engine gave it another name", *named));
    if (::fsync(landing.to_dir) != 0) return unname(fmt::format("cannot write out {}: {}", *named, std::strerror(errno)));
    // What the staged name holds now is the staging folder's own; the file is only removed when it
    // still is the one copied.
    if (struct stat still {}; ::fstatat(landing.from_dir, landing.from.c_str(), &still, AT_SYMLINK_NOFOLLOW) == 0 &&
                              names_same_file(still, opened))
        ::unlinkat(landing.from_dir, landing.from.c_str(), 0);
    return Placed{std::move(*named), std::move(temporary).take()};
}

void remove_entries_where(int dir, const std::filesystem::path& path, std::string_view what,
                          const std::function<bool(std::string_view name, const struct stat&)>& remove) {
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!entries) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        log::debug("[engine] {} is not looked through for {}: {}", path.string(), what, std::strerror(error));
        return;
    }
    for (const dirent* entry; (entry = ::readdir(entries)) != nullptr;) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !remove(name, st)) continue;
        const bool removed = ::unlinkat(dir, entry->d_name, 0) == 0;
        const int error = errno;
        if (removed) log::info("[engine] {} is removed: {}", what, (path / name).string());
        else log::warn("[engine] {} cannot be removed: {}: {}", what, (path / name).string(), std::strerror(error));
    }
    ::closedir(entries);
}

void remove_landing_leftovers(const std::filesystem::path& folder) {
    const FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
        log::debug("[engine] no unfinished downloads looked for in {}: {}", folder.string(), std::strerror(errno));
        return;
    }
    remove_entries_where(dir.get(), folder, "a download an earlier run left unfinished",
                         [](std::string_view name, const struct stat& st) {
                             return is_landing_temporary_name(name) && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                                    st.st_nlink == 1;
                         });
}

} // namespace merivane::files
