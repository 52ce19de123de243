#include "platform/updater/os_error.hpp"
#include "platform/updater/processes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace merivane::platform::updater {

namespace {

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int decode_status(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return info.si_status;
    return 128 + info.si_status;
}

bool folder_contains(const std::filesystem::path& folder, const std::filesystem::path& path) {
    auto f = folder.begin();
    auto p = path.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;
        if (p == path.end() || *f != *p) return false;
    }
    return true;
}

} // namespace

bool ProcessHandle::has_exited() const {
    pollfd p{fd_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

Result<std::optional<int>> ProcessHandle::wait(std::chrono::milliseconds timeout) {
    int fd = fd_.get();
    auto ready = TRY(wait_any(std::span<const int>(&fd, 1), timeout));
    if (!ready) return std::optional<int>();
    if (!child_) return std::optional<int>(0);
    return std::optional<int>(TRY(exit_code()));
}

Result<int> ProcessHandle::exit_code() {
    if (code_) return *code_;
    if (!child_) return fail("not a child of this process");
    siginfo_t info{};
    for (;;) {
        if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd_.get()), &info, WEXITED) == 0) break;
        if (errno != EINTR) return fail(errno_error("cannot read the exit code", errno));
    }
    code_ = decode_status(info);
    return *code_;
}

void ProcessHandle::terminate_and_reap() {
    if (!fd_.valid()) return;
    if (!has_exited()) ::syscall(SYS_pidfd_send_signal, fd_.get(), SIGKILL, nullptr, 0);
    if (child_ && !code_) (void)exit_code(); // only reaps: the caller asked for no status
    fd_.reset();
}

Result<ProcessHandle> open_process(pid_t pid) {
    UniqueFd fd(pidfd_open(pid));
    if (!fd.valid()) return fail(errno_error(fmt::format("cannot open process {}", pid), errno));
    ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
    return ProcessHandle(pid, std::move(fd), false);
}

Result<UniqueFd> duplicate_current_process_handle() {
    UniqueFd fd(pidfd_open(::getpid()));
    if (!fd.valid()) return fail(errno_error("cannot open the current process", errno));
    ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
    return fd;
}

Result<ProcessHandle> take_parent_handle_from_stdin() {
    char target[64] = {};
    ssize_t n = ::readlink("/proc/self/fd/0", target, sizeof target - 1);
    // A closed standard input, or one connected to nothing, hands over no handle at all.
    std::string_view linked(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n <= 0 || linked == "/dev/null") return fail("Missing recovery parent handle");
    if (linked != "anon_inode:[pidfd]") return fail("the standard input is not a process handle");
    UniqueFd fd(::fcntl(0, F_DUPFD_CLOEXEC, 3));
    if (!fd.valid()) return fail(errno_error("cannot take the standard input", errno));
    // Nothing else reads from or closes the parent's handle.
    UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null.valid() || ::dup2(null.get(), 0) < 0) return fail(errno_error("cannot replace the standard input", errno));
    pid_t pid = -1;
    std::ifstream info(fmt::format("/proc/self/fdinfo/{}", fd.get()));
    for (std::string line; std::getline(info, line);)
        if (line.starts_with("Pid:")) pid = static_cast<pid_t>(std::stol(line.substr(4)));
    return ProcessHandle(pid, std::move(fd), false);
}

Result<std::optional<std::size_t>> wait_any(std::span<const int> fds, std::chrono::milliseconds timeout) {
    std::vector<pollfd> polls;
    for (int fd : fds) polls.push_back({fd, POLLIN, 0});
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Long waits go round the loop in steps that fit poll's int.
        int rc = ::poll(polls.data(), polls.size(), static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30)));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error("wait failed", errno));
        }
        for (std::size_t i = 0; i < polls.size(); ++i)
            if (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) return std::optional<std::size_t>(i);
        if (rc == 0 && std::chrono::steady_clock::now() >= deadline) return std::optional<std::size_t>();
    }
}

Result<ProcessHandle> spawn_process(const SpawnOptions& options) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    struct Cleanup {
        posix_spawn_file_actions_t* a;
        posix_spawnattr_t* b;
        ~Cleanup() {
            posix_spawn_file_actions_destroy(a);
            posix_spawnattr_destroy(b);
        }
    } cleanup{&actions, &attr};

    if (options.stdin_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.stdin_fd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (options.stderr_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.stderr_fd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

    std::vector<std::string> argv_text;
    argv_text.push_back(options.program.string());
    argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, options.program.c_str(), &actions, &attr, argv.data(), environ);
    if (rc != 0) return fail(errno_error(fmt::format("cannot start {}", options.program.string()), rc));
    UniqueFd fd(pidfd_open(pid));
    if (!fd.valid()) {
        int code = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return fail(errno_error("cannot open the started process", code));
    }
    ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
    return ProcessHandle(pid, std::move(fd), true);
}

std::optional<std::uint32_t> parse_boot_id(std::string_view text) {
    if (text.size() < 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text.substr(0, 8)) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

std::optional<std::uint32_t> read_boot_id() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    return parse_boot_id(text);
}

std::vector<pid_t> processes_in_folder(const std::filesystem::path& folder, pid_t except) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == except) continue;
        std::error_code exe_ec;
        auto exe = std::filesystem::read_symlink(entry.path() / "exe", exe_ec);
        if (exe_ec) continue;
        auto canonical = std::filesystem::weakly_canonical(exe, exe_ec);
        if (exe_ec) continue;
        if (folder_contains(folder, canonical.parent_path())) found.push_back(pid);
    }
    return found;
}

Result<std::filesystem::path> current_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(fmt::format("cannot resolve the running executable: {}", ec.message()));
    return path;
}

} // namespace merivane::platform::updater
