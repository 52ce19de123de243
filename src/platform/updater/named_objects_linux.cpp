#include "platform/updater/os_error.hpp"
#include "platform/updater/named_objects.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "support/env.hpp"

namespace merivane::platform::updater {

namespace {

constexpr std::string_view kLocalPrefix = "Local\\";

} // namespace

Result<std::filesystem::path> runtime_folder() {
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
    return dir;
}

Result<std::filesystem::path> object_path(std::string_view name) {
    if (name.starts_with(kLocalPrefix)) name.remove_prefix(kLocalPrefix.size());
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
        return fail(fmt::format("invalid object name {}", name));
    auto folder = TRY(runtime_folder());
    return folder / std::string(name);
}

std::string update_in_progress_event_name(std::string_view identifier) {
    return fmt::format("{}{}-update-in-progress", kLocalPrefix, identifier);
}
std::string startup_mutex_name(std::string_view identifier) { return fmt::format("{}{}-cef-startup", kLocalPrefix, identifier); }
std::string ready_event_name(std::string_view identifier, std::string_view uuid) {
    return fmt::format("{}{}-update-ready-{}", kLocalPrefix, identifier, uuid);
}

Result<bool> is_update_in_progress(std::string_view identifier) {
    auto path = TRY(object_path(update_in_progress_event_name(identifier)));
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) {
        if (errno == ENOENT) return false;
        return fail(errno_error("cannot open the update-in-progress event", errno));
    }
    // Holders keep shared locks; an exclusive attempt fails exactly while one holds it.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd.get(), LOCK_UN);
        return false;
    }
    if (errno == EWOULDBLOCK) return true;
    return fail(errno_error("cannot inspect the update-in-progress event", errno));
}

Result<UniqueFd> mark_update_in_progress(std::string_view identifier) {
    auto path = TRY(object_path(update_in_progress_event_name(identifier)));
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return fail(errno_error("cannot create the update-in-progress event", errno));
    while (::flock(fd.get(), LOCK_SH) != 0)
        if (errno != EINTR) return fail(errno_error("cannot hold the update-in-progress event", errno));
    return fd;
}

void StartupMutex::release() {
    if (fd_.valid()) ::flock(fd_.get(), LOCK_UN);
    fd_.reset();
}

Result<UniqueFd> open_startup_mutex(std::string_view identifier) {
    auto path = TRY(object_path(startup_mutex_name(identifier)));
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return fail(errno_error("cannot create the start-up mutex", errno));
    return fd;
}

Result<std::optional<StartupMutex>> try_take_startup_mutex(const UniqueFd& mutex_file) {
    if (::flock(mutex_file.get(), LOCK_EX | LOCK_NB) == 0) {
        // A lock belongs to the open file description: hand over a descriptor of its own.
        UniqueFd held(::fcntl(mutex_file.get(), F_DUPFD_CLOEXEC, 0));
        if (!held.valid()) {
            int code = errno;
            ::flock(mutex_file.get(), LOCK_UN);
            return fail(errno_error("cannot keep the start-up mutex", code));
        }
        return std::optional<StartupMutex>(StartupMutex(std::move(held)));
    }
    if (errno == EWOULDBLOCK || errno == EINTR) return std::optional<StartupMutex>();
    return fail(fmt::format("Unexpected startup wait result: {}", errno));
}

Result<std::optional<StartupMutex>> take_startup_mutex(std::string_view identifier, std::chrono::milliseconds timeout,
                                                       std::chrono::milliseconds step) {
    auto file = TRY(open_startup_mutex(identifier));
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto taken = TRY(try_take_startup_mutex(file));
        if (taken) return taken;
        if (std::chrono::steady_clock::now() >= deadline) return std::optional<StartupMutex>();
        std::this_thread::sleep_for(step);
    }
}

Event::~Event() {
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
}

Event::Event(Event&& other) noexcept
    : read_(std::move(other.read_)), write_(std::move(other.write_)), path_(std::exchange(other.path_, {})) {}

Event& Event::operator=(Event&& other) noexcept {
    if (this != &other) {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove(path_, ec);
        }
        read_ = std::move(other.read_);
        write_ = std::move(other.write_);
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

Result<> Event::signal() const {
    if (path_.empty()) {
        std::uint64_t one = 1;
        if (::write(read_.get(), &one, sizeof one) != static_cast<ssize_t>(sizeof one))
            return fail(errno_error("cannot signal the event", errno));
        return {};
    }
    char byte = 1;
    if (::write(write_.get(), &byte, 1) != 1 && errno != EAGAIN) return fail(errno_error("cannot signal the event", errno));
    return {};
}

bool Event::is_signalled() const {
    pollfd p{read_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

Result<Event> create_named_event(std::optional<std::string_view> name) {
    Event event;
    if (!name) {
        event.read_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!event.read_.valid()) return fail(errno_error("cannot create the event", errno));
        return event;
    }
    auto path = TRY(object_path(*name));
    // mkfifo never opens an existing file: a clash cannot share another process's event.
    if (::mkfifo(path.c_str(), 0600) != 0) {
        if (errno == EEXIST)
            return fail(Error(fmt::format("Cannot create a file when that file already exists. (os error {})", kAlreadyExists)));
        return fail(errno_error("cannot create the event", errno));
    }
    event.path_ = path;
    event.read_.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!event.read_.valid()) return fail(errno_error("cannot open the event", errno));
    event.write_.reset(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!event.write_.valid()) return fail(errno_error("cannot open the event", errno));
    return event;
}

Result<> signal_named_event(std::string_view name) {
    auto path = TRY(object_path(name));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail(errno_error("cannot open the event", errno));
    if (!S_ISFIFO(st.st_mode) || st.st_uid != ::getuid()) return fail("the event is not ours");
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return fail(errno_error("cannot open the event", errno));
    char byte = 1;
    if (::write(fd.get(), &byte, 1) != 1 && errno != EAGAIN) return fail(errno_error("cannot signal the event", errno));
    return {};
}

} // namespace merivane::platform::updater
