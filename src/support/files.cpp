/*
 * Reads a whole file into a string, and replaces a file through a sibling so that the target keeps
 * its old contents until the final rename.
 */
#include "support/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace merivane::files {

Result<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return fail(fmt::format("cannot read {}", path.string()));
    return ss.str();
}

Result<> write_atomic(const std::filesystem::path& path, std::string_view contents) {
    auto tmp = path;
    tmp += ".tmp";
    // The rename carries this file's mode to the target, in place of the old file's mode.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(fmt::format("cannot create {}: {}", tmp.string(), std::strerror(errno)));
    const char* p = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto err = fmt::format("cannot write {}: {}", tmp.string(), std::strerror(errno));
            ::close(fd);
            return fail(err);
        }
        // A write may take fewer bytes than asked: with 10 left and 4 taken, the next round offers
        // the last 6.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The contents must reach the disk before the rename, or a crash could leave the target's name
    // on an empty or partial file.
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        return fail(fmt::format("cannot flush {}: {}", tmp.string(), std::strerror(errno)));
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) return fail(fmt::format("cannot move {} into place: {}", tmp.string(), ec.message()));
    return {};
}

} // namespace merivane::files
