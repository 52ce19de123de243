#include "app/startup_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "app/directories.hpp"
#include "app/logging.hpp"
#include "support/log.hpp"

namespace merivane::app {
namespace {

struct StartupLogBuffer {
    std::mutex mutex;
    std::optional<std::vector<std::string>> lines{std::in_place};
};

StartupLogBuffer& buffer() {
    // Lines from before the process-wide logger exists (and before any application): as
    // process-wide as that logger.
    static StartupLogBuffer instance;
    return instance;
}

// Takes the lines and closes the buffer; none when it was already closed.
std::optional<std::vector<std::string>> take_and_close() {
    auto& b = buffer();
    std::lock_guard lock(b.mutex);
    auto lines = std::move(b.lines);
    b.lines.reset();
    return lines;
}

} // namespace

void startup_log(std::string line) {
    {
        auto& b = buffer();
        std::lock_guard lock(b.mutex);
        if (b.lines) {
            b.lines->push_back(std::move(line));
            return;
        }
    }
    log::error("{}", line);
}

void reset_startup_log() {
    auto& b = buffer();
    std::lock_guard lock(b.mutex);
    b.lines.emplace();
}

void flush_startup_log() {
    auto lines = take_and_close();
    if (!lines) return;
    for (const auto& line : *lines) log::error("{}", line);
}

void write_startup_log_file(const std::filesystem::path& folder) {
    auto lines = take_and_close();
    if (!lines || lines->empty()) return;
    const auto path = folder / (std::string(startup_log_prefix) + session_stamp() + ".log");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, log_file_mode);
    if (fd < 0) return;
    ::fchmod(fd, log_file_mode);
    std::string text;
    for (const auto& line : *lines) text += line + '\n';
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

void write_startup_log_file() {
    auto folder = logs_path();
    if (!folder) {
        take_and_close();
        return;
    }
    write_startup_log_file(*folder);
}

bool startup_log_open() {
    auto& b = buffer();
    std::lock_guard lock(b.mutex);
    return b.lines.has_value();
}

std::vector<std::string> startup_log_snapshot() {
    auto& b = buffer();
    std::lock_guard lock(b.mutex);
    return b.lines ? *b.lines : std::vector<std::string>{};
}

} // namespace merivane::app
