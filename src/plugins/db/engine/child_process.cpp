/*
 * Starts helper programs under an optional other account, waits for them with a deadline, and
 * turns a failed run into an error that quotes their output. run_child chains the steps:
 * spawn_child forks and execs, wait_child polls for the exit, and file_tail reads the log that the
 * child's stdout and stderr were appended to. A caller that uses spawn_child directly has to reap
 * the pid itself, or a zombie remains.
 */
#include "plugins/db/engine/child_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace merivane::db {
namespace {

// The pointers refer into `items`, so the strings must stay alive and unchanged until execve has
// used them. The closing null marks the end of the array.
std::vector<char*> c_array(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

Result<pid_t> spawn_child(const ChildLaunch& launch) {
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<std::string> argv_s{launch.program.string()};
    argv_s.insert(argv_s.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> env_s{"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "LANG=C.UTF-8"};
    if (const char* tz = std::getenv("TZ")) env_s.push_back(std::string("TZ=") + tz);
    env_s.insert(env_s.end(), launch.env.begin(), launch.env.end());
    auto argv = c_array(argv_s);
    auto envp = c_array(env_s);

    int out_fd = ::open(launch.output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out_fd < 0) return fail(fmt::format("cannot open {}: {}", launch.output.string(), std::strerror(errno)));
    if (launch.run_as.uid) {
        // A group of -1 leaves the file's group as it is.
        if (fchown(out_fd, *launch.run_as.uid, launch.run_as.gid.value_or(static_cast<gid_t>(-1))) != 0) {
            // Not fatal: the child only writes through the inherited descriptor.
        }
    }
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Taken before the fork, so the child can tell whether its parent ended before the death
    // signal was armed.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        // Saved first, since close may overwrite errno.
        const int err = errno;
        ::close(out_fd);
        if (null_fd >= 0) ::close(null_fd);
        return fail(fmt::format("fork failed: {}", std::strerror(err)));
    }
    if (pid == 0) {
        // A new session keeps terminal signals such as Ctrl-C from reaching the child.
        setsid();
        if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
        // The duplicates do not inherit close-on-exec, so they survive execve while the original
        // descriptors close.
        dup2(out_fd, STDOUT_FILENO);
        dup2(out_fd, STDERR_FILENO);
        // Groups change before the user: after setuid to an unprivileged account these calls would
        // be refused.
        if (launch.run_as.gid) {
            gid_t g = *launch.run_as.gid;
            if (setgroups(1, &g) != 0 || setgid(g) != 0) _exit(126);
        }
        if (launch.run_as.uid && setuid(*launch.run_as.uid) != 0) _exit(126);
        // Set after the uid change, which would clear it.
        if (launch.parent_death_signal != 0) {
            prctl(PR_SET_PDEATHSIG, launch.parent_death_signal);
            if (getppid() != parent) _exit(125);
        }
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. The caller already has a pid by then, so it learns of
        // 125, 126 or 127 only from the wait status.
        _exit(127);
    }
    ::close(out_fd);
    if (null_fd >= 0) ::close(null_fd);
    return pid;
}

std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto interval = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        // Polled before the deadline check, so even a zero timeout notices a child that has
        // already ended.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return 0; // not our child any more (already reaped)
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(interval);
        // Sleeps run 1, 2, 4, 8, 16, then 20 ms: quick for short runs, cheap for long ones.
        interval = std::min(interval * 2, std::chrono::milliseconds(20));
    }
}

Result<> run_child(const ChildLaunch& launch, std::chrono::milliseconds timeout) {
    const pid_t pid = TRY(spawn_child(launch));
    auto status = wait_child(pid, timeout);
    if (!status) {
        kill(pid, SIGKILL);
        // Collects the killed child so that it does not stay a zombie.
        wait_child(pid, std::chrono::seconds(5));
        return fail(fmt::format("{} did not finish in time", launch.program.filename().string()));
    }
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
    // Death by signal is shown as 128 plus its number, so SIGKILL (9) reads as 137.
    return fail(fmt::format("{} failed (status {}): {}", launch.program.filename().string(),
                            WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status),
                            file_tail(launch.output)));
}

bool process_alive(pid_t pid) {
    // kill treats zero and negative pids as process groups.
    if (pid <= 0) return false;
    if (kill(pid, 0) == 0) {
        // A zombie has exited already.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (std::getline(stat, line)) {
            // The program name may itself contain ')', so the last one is sought: in "42 (a) b) Z
            // 1" the state is two characters after it.
            auto close_paren = line.rfind(')');
            if (close_paren != std::string::npos && close_paren + 2 < line.size() && line[close_paren + 2] == 'Z')
                return false;
        }
        return true;
    }
    // EPERM means the process exists but belongs to another account.
    return errno == EPERM;
}

std::string file_tail(const std::filesystem::path& path, std::size_t max_bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    if (s.size() > max_bytes) s = s.substr(s.size() - max_bytes);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

} // namespace merivane::db
