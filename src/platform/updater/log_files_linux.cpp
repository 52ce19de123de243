#include "platform/updater/os_error.hpp"
#include "platform/updater/log_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace merivane::platform::updater {

std::filesystem::path logs_file_path(const std::filesystem::path& base, std::string_view name) {
    return base.parent_path() / "logs" / std::string(name);
}

Result<UniqueFd> open_capped_log_file(const std::filesystem::path& path, bool cap) {
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return fail(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
    }
    if (cap) {
        auto size = std::filesystem::file_size(path, ec);
        if (!ec && size > kLogCap) {
            UniqueFd truncating(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
            if (!truncating.valid()) return fail(errno_error("cannot open the log", errno));
            if (::ftruncate(truncating.get(), 0) != 0) return fail(errno_error("cannot empty the log", errno));
        }
    }
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.valid()) return fail(errno_error(fmt::format("cannot open {}", path.string()), errno));
    return fd;
}

Result<> append_text(int fd, std::string_view text) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) return fail(errno_error("cannot write the log", errno));
    if (static_cast<std::size_t>(n) != text.size()) return fail("short write to the log");
    return {};
}

Result<> lock_file_exclusive(int fd) {
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return fail(errno_error("cannot lock the file", errno));
    return {};
}

Result<bool> try_lock_file_exclusive(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    return fail(errno_error("cannot lock the file", errno));
}

Result<> unlock_file(int fd) {
    if (::flock(fd, LOCK_UN) != 0) return fail(errno_error("cannot unlock the file", errno));
    return {};
}

std::string startup_log_line(std::string_view message) {
    auto now = std::chrono::system_clock::now();
    auto secs = std::chrono::floor<std::chrono::seconds>(now);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count();
    std::string fraction;
    if (nanos != 0) {
        if (nanos % 1000000 == 0) fraction = fmt::format(".{:03}", nanos / 1000000);
        else if (nanos % 1000 == 0) fraction = fmt::format(".{:06}", nanos / 1000);
        else fraction = fmt::format(".{:09}", nanos);
    }
    std::time_t t = std::chrono::system_clock::to_time_t(secs);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    return fmt::format("[startup] time={:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00 pid={}: {}\n", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction, ::getpid(), message);
}

Result<> append_windows_updater_log(const std::filesystem::path& data_folder, std::string_view message) {
    auto written = [&]() -> Result<> {
        if (data_folder.empty()) return fail("app data directory unavailable");
        auto fd = TRY(open_capped_log_file(data_folder / "logs" / "windows-updater.log", false));
        return append_text(fd.get(), startup_log_line(message));
    }();
    if (!written) {
        std::fprintf(stderr, "[startup] %.*s; could not write startup log: %s\n", static_cast<int>(message.size()),
                     message.data(), written.error().render().c_str());
        std::fflush(stderr);
    }
    return written;
}

} // namespace merivane::platform::updater
