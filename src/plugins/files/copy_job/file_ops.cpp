#include "plugins/files/copy_job/file_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace merivane::files {
namespace {

std::unexpected<Error> last_error() { return fail(os_error(errno)); }

EntryInfo info_of(const struct statx& st) {
    EntryInfo info;
    auto mode = st.stx_mode;
    if (S_ISREG(mode))
        info.kind = EntryKind::File;
    else if (S_ISDIR(mode))
        info.kind = EntryKind::Directory;
    else if (S_ISLNK(mode))
        info.kind = EntryKind::Symlink;
    else
        info.kind = EntryKind::Other;
    info.size = st.stx_size;
    return info;
}

Result<EntryInfo> statx_of(const std::string& path, int flags) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), flags, STATX_TYPE | STATX_SIZE, &st) != 0) return last_error();
    return info_of(st);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Copies the rest of `in` to `out`: copy_file_range where the kernel can, else read and write.
Result<std::uint64_t> copy_contents(int in, int out) {
    std::uint64_t total = 0;
    bool use_range = true;
    for (;;) {
        if (use_range) {
            auto n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
            if (n > 0) {
                total += static_cast<std::uint64_t>(n);
                continue;
            }
            if (n == 0) return total;
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return last_error();
            use_range = false;
        }
        char buffer[1 << 16];
        auto n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) return total;
        for (ssize_t done = 0; done < n;) {
            auto w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return last_error();
            }
            done += w;
        }
        total += static_cast<std::uint64_t>(n);
    }
}

class SystemFileOps final : public FileOps {
public:
    Result<EntryInfo> inspect(const std::string& path) override { return statx_of(path, AT_SYMLINK_NOFOLLOW); }
    Result<EntryInfo> inspect_target(const std::string& path) override { return statx_of(path, 0); }

    Result<std::string> canonicalize(const std::string& path) override {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved) return last_error();
        std::string out(resolved);
        std::free(resolved);
        return out;
    }

    Result<> create_directory(const std::string& path) override {
        if (::mkdir(path.c_str(), 0777) != 0) return last_error();
        return {};
    }

    Result<std::vector<std::string>> list_directory(const std::string& path) override {
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return last_error();
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            int e = errno;
            ::close(fd);
            return fail(os_error(e));
        }
        std::vector<std::string> names;
        for (;;) {
            errno = 0;
            auto* entry = ::readdir(dir);
            if (!entry) break;
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            names.emplace_back(name);
        }
        int e = errno;
        ::closedir(dir);
        if (e != 0) return fail(os_error(e));
        return names;
    }

    Result<std::uint64_t> copy_file(const std::string& from, const std::string& to) override {
        // O_NONBLOCK so that a FIFO put in place after the type check cannot block the open.
        Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (in.get() < 0) return last_error();
        struct stat st {};
        if (::fstat(in.get(), &st) != 0) return last_error();
        if (!S_ISREG(st.st_mode)) return fail(os_error(EINVAL));
        int flags = ::fcntl(in.get(), F_GETFL);
        if (flags >= 0) ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);
        Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
        if (out.get() < 0) return last_error();
        auto copied = copy_contents(in.get(), out.get());
        if (!copied) return copied;
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out.get(), times);
        // Starts the writeback now, so the flush before publishing mostly finds it done; only a
        // hint: the flush is what counts.
        if (*copied > 0) (void)::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        if (::close(out.release()) != 0) return last_error();
        return copied;
    }

    Result<> rename_no_replace(const std::string& from, const std::string& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return last_error();
        return {};
    }

    Result<> remove_tree(const std::string& path) override {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (ec) return fail(os_error(ec.value()));
        return {};
    }

    Result<> remove_entry(const std::string& path) override {
        if (::unlink(path.c_str()) != 0) return last_error();
        return {};
    }

    Result<> sync_tree(const std::string& path) override {
        // Only what the job wrote: the whole file system's flush would also wait for every other
        // program's writes. The files' data first, several flushes in flight at once, then the
        // folders, then the tree's own entry and the folder that holds it.
        std::error_code ec;
        const std::filesystem::path root(path);
        if (std::filesystem::is_directory(std::filesystem::symlink_status(root, ec))) {
            std::vector<std::string> files;
            std::vector<std::string> folders;
            for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
                const auto type = it->symlink_status(ec).type();
                if (ec) break;
                if (type == std::filesystem::file_type::regular) {
                    files.push_back(it->path().string());
                } else if (type == std::filesystem::file_type::directory) {
                    folders.push_back(it->path().string());
                }
            }
            if (ec) return fail(os_error(ec.value()));
            TRY(flush_entries(files, true));
            TRY(flush_entries(folders, false));
        }
        TRY(flush_entry(path, false));
        return flush_entry(root.parent_path().empty() ? std::string(".") : root.parent_path().string(), false);
    }

private:
    // Opens the entry itself (a link is refused), without blocking on a FIFO, and flushes it: a
    // file's data and what reading it back needs, or the whole entry.
    static Result<> flush_entry(const std::string& path, bool data_only) {
        Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (fd.get() < 0) return last_error();
        if ((data_only ? ::fdatasync(fd.get()) : ::fsync(fd.get())) != 0) return last_error();
        return {};
    }

    // Flushes every entry, a few at once: the disk takes the waits together (one journal commit
    // for many) where one after another each waits for its own. The first failure in list order
    // that was met is the result; no entry is taken once one has failed.
    static Result<> flush_entries(const std::vector<std::string>& paths, bool data_only) {
        constexpr std::size_t kFlushesInFlight = 8;
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        std::mutex mutex;
        std::size_t first_failed = paths.size();
        std::optional<Error> failure;
        auto work = [&] {
            for (std::size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < paths.size();) {
                auto flushed = flush_entry(paths[i], data_only);
                if (flushed) continue;
                std::lock_guard lock(mutex);
                if (i < first_failed) {
                    first_failed = i;
                    failure = flushed.error();
                }
                failed.store(true, std::memory_order_relaxed);
            }
        };
        {
            std::vector<std::jthread> helpers;
            const std::size_t count = std::min(kFlushesInFlight, paths.size());
            try {
                for (std::size_t t = 1; t < count; ++t) helpers.emplace_back(work);
            } catch (const std::system_error&) {
                // Fewer flushes in flight; this thread takes its share all the same.
            }
            work();
        }
        if (failure) return fail(std::move(*failure));
        return {};
    }
};

} // namespace

std::unique_ptr<FileOps> make_system_file_ops() { return std::make_unique<SystemFileOps>(); }

} // namespace merivane::files
