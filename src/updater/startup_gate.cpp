#include "updater/startup_gate.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/env.hpp"

namespace merivane::updater {

struct StartupMutexAccess {
    static std::unique_ptr<StartupMutex> make(int fd) { return std::unique_ptr<StartupMutex>(new StartupMutex(fd)); }
};

StartupMutex::~StartupMutex() { release(); }

void StartupMutex::release() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}

Result<std::string> runtime_folder() {
    std::filesystem::path base;
    if (auto xdg = env::get("XDG_RUNTIME_DIR"); xdg && !xdg->empty() && std::filesystem::is_directory(*xdg))
        base = *xdg;
    else
        base = std::filesystem::temp_directory_path() / ("merivane-" + std::to_string(::getuid()));
    auto dir = base / "merivane";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return fail(fmt::format("{} is not a folder owned by this user", dir.string()));
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        return fail(fmt::format("cannot restrict {}: {}", dir.string(), std::strerror(errno)));
    return dir.string();
}

Result<GateOutcome> windows_startup_gate(const std::string& identifier, GateOptions options) {
    auto folder = TRY(runtime_folder());
    auto path = std::filesystem::path(folder) / (identifier + ".startup.lock");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
    auto deadline = std::chrono::steady_clock::now() + options.limit;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return GateOutcome{StartupMutexAccess::make(fd)};
        if (errno != EWOULDBLOCK && errno != EINTR) {
            auto err = fmt::format("Unexpected startup wait result: {}", errno);
            ::close(fd);
            return fail(err);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return fail("another instance is still starting");
        }
        std::this_thread::sleep_for(options.step);
    }
}

Result<> wait_for_parent_exit(const std::vector<std::string>& args) {
    bool asked = std::find(args.begin(), args.end(), "--updater-wait-for-parent") != args.end();
    if (!asked) return {};
    // The update helper that passes the parent's handle is not part of this build.
    return fail("Missing recovery parent handle");
}

void install_prepared_update_on_exit() {}

} // namespace merivane::updater
