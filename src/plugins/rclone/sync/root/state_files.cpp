/*
 * Reads state files whole and writes them so that the target path never shows a half-written file.
 * Both ways of writing create a temporary sibling, write, fsync and close it, then give it the
 * target name: by link when an existing file must win, by rename when it must be replaced. The
 * temporary lives in the target's own directory because link and rename work only within one file
 * system. No state is kept between calls, and the parent directory must already exist.
 */
#include "plugins/rclone/sync/root/state_files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "support/random.hpp"

namespace merivane::rclone::sync {

namespace {

Error state_os_error(int err) { return Error(std::strerror(err)); }

// Closes the descriptor and removes the temporary file unless kept.
class StateTempFile {
public:
    StateTempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    // Deleting the copies also rules out moves, so exactly one object closes the descriptor and
    // unlinks the name. That is why `create_state_temp` builds it in place inside the result.
    StateTempFile(const StateTempFile&) = delete;
    StateTempFile& operator=(const StateTempFile&) = delete;
    ~StateTempFile() {
        close_fd();
        if (!kept_) ::unlink(path_.c_str());
    }
    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_; }
    // The descriptor is forgotten even when `close` fails, so the destructor does not close it a
    // second time. Writers call this before publishing because some file systems report a failed
    // write only at close.
    int close_fd() {
        if (fd_ < 0) return 0;
        int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }
    void keep() { kept_ = true; }

private:
    std::filesystem::path path_;
    int fd_;
    bool kept_ = false;
};

std::string state_temp_name(std::string_view prefix) {
    return std::string(prefix) + random::hex_token(3);
}

// Creates a fresh temporary sibling; the error is the system's text for errno.
Result<StateTempFile> create_state_temp(const std::filesystem::path& dir, std::string_view prefix) {
    // Only a name clash is worth another random name; an error such as a missing directory ends
    // the search at once. After 16 clashes the caller gets the text for EEXIST.
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto candidate = dir / state_temp_name(prefix);
        // O_EXCL fails on a name that exists in whatever form, a symbolic link included, so
        // another writer's temporary is never opened.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) return Result<StateTempFile>(std::in_place, candidate, fd);
        if (errno != EEXIST) return fail(state_os_error(errno));
    }
    return fail(state_os_error(EEXIST));
}

int write_all_bytes(int fd, std::string_view content) {
    // `write` may take fewer bytes than offered: if it takes 4096 of 10000, the next round offers
    // the remaining 5904. Empty content makes no call and succeeds.
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

} // namespace

Result<std::optional<std::string>> read_state_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return fail(state_os_error(errno));
    }
    std::string out;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because `close` may overwrite errno.
            int err = errno;
            ::close(fd);
            return fail(state_os_error(err));
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(out));
}

Result<> publish_file_once(const std::filesystem::path& path, std::string_view content, std::string_view temp_prefix,
                           const PublishedCheck& check) {
    // A file that appears between the read and the link makes `link` fail with EEXIST; the next
    // round then reads that file and lets `check` decide.
    for (;;) {
        auto existing = read_state_file(path);
        if (!existing) return fail(Error::wrap("failed to read rclone sync file", std::move(existing).error()));
        if (*existing) return check(**existing);

        if (!path.has_parent_path() || !path.has_filename()) return fail("rclone sync state path is invalid");
        auto temp = create_state_temp(path.parent_path(), temp_prefix);
        if (!temp) return fail(Error::wrap("failed to create rclone sync file", std::move(temp).error()));
        if (int err = write_all_bytes(temp->fd(), content))
            return fail(Error::wrap("failed to write rclone sync file", state_os_error(err)));
        if (::fsync(temp->fd()) != 0)
            return fail(Error::wrap("failed to flush rclone sync file", state_os_error(errno)));
        if (int err = temp->close_fd()) return fail(Error::wrap("failed to flush rclone sync file", state_os_error(err)));
        // A hard link never replaces its target; the temporary name is removed either way.
        if (::link(temp->path().c_str(), path.c_str()) == 0) return {};
        if (errno == EEXIST) continue;
        return fail(Error::wrap("failed to publish rclone sync file", state_os_error(errno)));
    }
}

Result<> publish_file_once(const std::filesystem::path& path, std::string_view content, std::string_view mismatch) {
    std::string mismatch_text(mismatch);
    return publish_file_once(path, content, kInTreeTempPrefix, [&](std::string_view existing) -> Result<> {
        if (existing == content) return {};
        return fail(mismatch_text);
    });
}

Result<> replace_state_file(const std::filesystem::path& path, std::string_view content) {
    if (!path.has_parent_path() || !path.has_filename()) return fail("invalid rclone state path");
    auto temp = create_state_temp(path.parent_path(), kStateTempPrefix);
    if (!temp) return fail(std::move(temp).error());
    if (int err = write_all_bytes(temp->fd(), content)) return fail(state_os_error(err));
    // The content must reach the disk before the rename, or a crash could leave the target name on
    // an incomplete file.
    if (::fsync(temp->fd()) != 0) return fail(state_os_error(errno));
    if (int err = temp->close_fd()) return fail(state_os_error(err));
    if (::rename(temp->path().c_str(), path.c_str()) != 0) return fail(state_os_error(errno));
    // The rename has used up the temporary name. Without this the destructor would unlink it again
    // and could hit a file another writer has since created under it.
    temp->keep();
    return {};
}

} // namespace merivane::rclone::sync
