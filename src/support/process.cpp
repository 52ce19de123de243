/*
 * Starts child programs and follows them by pid. spawn does its allocations and opens its
 * descriptors before it forks; the child then switches user, places the descriptors and calls
 * execve. A pipe joins the two sides: a step that fails in the child sends its stage and errno,
 * while a successful exec closes the pipe with nothing written, and spawn blocks until either
 * happens. The pid it returns still has to be reaped, which wait_exit does by polling; run joins
 * both and kills at the deadline.
 */
#include "support/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

namespace merivane::process {
namespace {

// What the child reports through the status pipe when it cannot reach exec.
struct ChildFailure {
    // A Stage, which is also the index into kStages.
    int stage = 0;
    int error = 0;
};
// Indexed by Stage, so the order here must match the enum below. The last entry is worded to
// follow "cannot", the others to stand before "failed".
constexpr const char* kStages[] = {"exec", "setgroups", "setgid", "setuid", "set the parent-death signal",
                                   "start: its parent already ended"};
enum Stage { exec_stage, setgroups_stage, setgid_stage, setuid_stage, pdeathsig_stage, orphaned_stage };

// The pointers lead into the strings of `items`, which must outlive the result and stay unchanged
// until exec. The closing null is how execve finds the end.
std::vector<char*> c_array(std::vector<std::string>& items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (auto& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// A duplicate at 3 or above, close-on-exec, so that dup2 onto 0..2 in the child never overwrites
// a descriptor still to be used (the program may run with 0..2 closed).
int above_stdio(int fd) {
    // The negative result of a failed open passes through, so callers can test once afterwards.
    // Otherwise `fd` is given up: 1 is closed and a number from 3 up comes back, or -1 when no
    // duplicate could be made.
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

void close_quietly(int fd) {
    if (fd >= 0) ::close(fd);
}

// errno is read before write can change it, so nothing may come between the failed call and this
// one. _exit skips the exit handlers and stdio buffers the child copied from its parent.
[[noreturn]] void child_fail(int report_fd, Stage stage) {
    const ChildFailure failure{stage, errno};
    ssize_t ignored = ::write(report_fd, &failure, sizeof failure);
    (void)ignored;
    _exit(127);
}

// One record as the getdents64 system call fills it in; d_reclen is the distance to the next
// record. Reading records directly avoids opendir, which may allocate and so must not run after
// fork.
struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Only raw system calls: this runs between fork and exec.
void close_by_listing(int first, int keep) {
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        // With no listing to go by, each number in the range is tried; close on an unused one
        // merely fails.
        for (int fd = first; fd < 65536; ++fd)
            if (fd != keep) ::close(fd);
        return;
    }
    alignas(LinuxDirent64) char buffer[4096];
    for (;;) {
        // Collect a batch, close it, then list again from the start: closing while listing can
        // make the listing skip entries.
        int batch[256];
        int count = 0;
        bool complete = true;
        ::lseek(dir, 0, SEEK_SET);
        for (;;) {
            const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long offset = 0; offset < n;) {
                const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
                offset += entry->d_reclen;
                int fd = 0;
                bool number = entry->d_name[0] != '\0';
                for (const char* c = entry->d_name; *c != '\0'; ++c) {
                    if (*c < '0' || *c > '9') {
                        number = false;
                        break;
                    }
                    fd = fd * 10 + (*c - '0');
                }
                // Drops "." and "..", which are not numbers, and the listing's own descriptor,
                // which further rounds need and which is closed at the end.
                if (!number || fd < first || fd == keep || fd == dir) continue;
                // A full batch leaves the rest to another round. With 600 descriptors to close,
                // the rounds take 256, 256 and 88, and only the last one leaves `complete` true.
                if (count == static_cast<int>(std::size(batch))) {
                    complete = false;
                    continue;
                }
                batch[count++] = fd;
            }
        }
        for (int i = 0; i < count; ++i) ::close(batch[i]);
        if (complete) break;
    }
    ::close(dir);
}

bool close_range_from(int first, int keep) {
    auto range = [](unsigned lo, unsigned hi) { return ::syscall(SYS_close_range, lo, hi, 0) == 0; };
    // A `keep` below `first`, -1 included, needs no gap. Otherwise the range is split around it:
    // first 5 and keep 9 close 5 to 8, then 10 and up; when both are equal only the upper part is
    // left.
    if (keep < first) return range(static_cast<unsigned>(first), ~0U);
    if (keep > first && !range(static_cast<unsigned>(first), static_cast<unsigned>(keep - 1))) return false;
    return range(static_cast<unsigned>(keep + 1), ~0U);
}

} // namespace

namespace detail {
void close_descriptors_from(int first, int keep, CloseMethod method) {
    // A failure here, even after the lower part was closed, leads to the listing, which sees just
    // what is still open.
    if (method == CloseMethod::close_range && close_range_from(first, keep)) return;
    close_by_listing(first, keep);
}
} // namespace detail

Result<pid_t> spawn(const Launch& launch) {
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<std::string> argv_s{launch.program.string()};
    argv_s.insert(argv_s.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> env_s = launch.env;
    auto argv = c_array(argv_s);
    auto envp = c_array(env_s);

    // output_fd wins over `output`, and /dev/null is the last choice. The caller's descriptor is
    // duplicated, so its own stays open, and O_APPEND keeps what the file already holds.
    int out_fd = launch.output_fd >= 0 ? ::fcntl(launch.output_fd, F_DUPFD_CLOEXEC, 3)
                 : launch.output        ? ::open(launch.output->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)
                                        : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (out_fd < 0)
        return fail(fmt::format("cannot open {}: {}",
                                launch.output_fd >= 0 ? "the output descriptor" : launch.output.value_or("/dev/null").string(),
                                std::strerror(errno)));
    out_fd = above_stdio(out_fd);
    if (launch.output_fd < 0 && launch.output && launch.run_as.uid) {
        // The child writes through the inherited descriptor either way; the owner only matters to
        // a later run that opens the file itself.
        if (::fchown(out_fd, *launch.run_as.uid, launch.run_as.gid.value_or(static_cast<gid_t>(-1))) != 0) {
        }
    }
    const int in_fd = above_stdio(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // -1 here means that standard error shares the descriptor of standard output.
    const int err_fd = launch.stderr_fd >= 0 ? above_stdio(::fcntl(launch.stderr_fd, F_DUPFD_CLOEXEC, 3)) : -1;
    int report[2] = {-1, -1};
    if (in_fd < 0 || out_fd < 0 || (launch.stderr_fd >= 0 && err_fd < 0) || ::pipe2(report, O_CLOEXEC) != 0) {
        // Saved before the closes can change it. Whatever was not opened is negative, which
        // close_quietly skips.
        const int err = errno;
        close_quietly(out_fd);
        close_quietly(in_fd);
        close_quietly(err_fd);
        return fail(fmt::format("cannot prepare the descriptors of {}: {}", launch.program.string(), std::strerror(err)));
    }
    report[0] = above_stdio(report[0]);
    report[1] = above_stdio(report[1]);
    // Handed-over descriptors and the report pipe sit above 3 + n, so that placing the handed-over
    // ones at 3, 4, ... in the child overwrites none of them.
    const int first_free = 3 + static_cast<int>(launch.extra_fds.size());
    std::vector<int> extra;
    bool extra_ok = true;
    for (const int fd : launch.extra_fds) {
        extra.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, first_free));
        extra_ok = extra_ok && extra.back() >= 0;
    }
    if (!launch.extra_fds.empty()) {
        const int moved = ::fcntl(report[1], F_DUPFD_CLOEXEC, first_free);
        ::close(report[1]);
        report[1] = moved;
        extra_ok = extra_ok && moved >= 0;
    }
    if (!extra_ok) {
        const int err = errno;
        for (const int fd : extra) close_quietly(fd);
        close_quietly(report[0]);
        close_quietly(report[1]);
        close_quietly(out_fd);
        close_quietly(in_fd);
        close_quietly(err_fd);
        return fail(fmt::format("cannot prepare the descriptors of {}: {}", launch.program.string(), std::strerror(err)));
    }

    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    // Taken before the fork so that the child can compare it with getppid: once the parent has
    // ended, the child has been given another one and the two differ.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Default dispositions first, then the empty mask: a signal pending from the program can
        // only take its default action, never run one of the program's handlers.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr); // KILL, STOP and reserved ones refuse
        ::setsid();
        // The sources are all at 3 or above, so each dup2 makes a real copy, and the copy loses
        // the close-on-exec flag. Onto its own number dup2 would change nothing and the flag would
        // stay.
        if (::dup2(in_fd, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 ||
            ::dup2(err_fd >= 0 ? err_fd : out_fd, STDERR_FILENO) < 0)
            child_fail(report[1], exec_stage);
        // Groups come before the user, because after setuid has given up root the kernel refuses
        // both group calls. setgroups replaces the supplementary groups inherited from the parent
        // with this one.
        if (launch.run_as.gid) {
            const gid_t g = *launch.run_as.gid;
            if (::setgroups(1, &g) != 0) child_fail(report[1], setgroups_stage);
            if (::setgid(g) != 0) child_fail(report[1], setgid_stage);
        }
        if (launch.run_as.uid && ::setuid(*launch.run_as.uid) != 0) child_fail(report[1], setuid_stage);
        // After the user switch, which clears it; the check covers a parent that ended before.
        if (launch.parent_death_signal != 0) {
            if (::prctl(PR_SET_PDEATHSIG, launch.parent_death_signal) != 0) child_fail(report[1], pdeathsig_stage);
            if (::getppid() != parent) child_fail(report[1], orphaned_stage);
        }
        for (std::size_t i = 0; i < extra.size(); ++i)
            if (::dup2(extra[i], 3 + static_cast<int>(i)) < 0) child_fail(report[1], exec_stage);
        // The report pipe is spared so that a failing execve can still be told; its close-on-exec
        // flag closes it when execve succeeds.
        detail::close_descriptors_from(first_free, report[1]);
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        // execve returns only when it failed, with the reason in errno.
        child_fail(report[1], exec_stage);
    }
    // Saved before the calls below can change it. The parent must also close its own write end
    // before it reads, or the read would never see the end of the pipe.
    const int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    ::close(out_fd);
    ::close(in_fd);
    close_quietly(err_fd);
    for (const int fd : extra) ::close(fd);
    if (pid < 0) {
        ::close(report[0]);
        return fail(fmt::format("fork failed: {}", std::strerror(fork_error)));
    }
    ChildFailure failure;
    ssize_t got;
    do {
        got = ::read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == 0) return pid; // the pipe closed on exec
    // The caller gets no pid on failure, so the child is reaped here and leaves no zombie.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof failure))
        return fail(fmt::format("cannot start {}: the child ended before exec", launch.program.string()));
    // No system call failed at this stage, so there is no errno to show.
    if (failure.stage == orphaned_stage) return fail(fmt::format("cannot {} {}", kStages[failure.stage], launch.program.string()));
    return fail(fmt::format("cannot start {}: {} failed: {}", launch.program.string(), kStages[failure.stage],
                            std::strerror(failure.error)));
}

std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto interval = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // The child is checked before the deadline, so even a timeout of zero polls once.
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return 0; // not our child any more (already reaped)
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(interval);
        // The pauses grow 1, 2, 4, 8, 16 and then stay at 20 ms: a short child is noticed quickly,
        // a long one costs few wakeups.
        interval = std::min(interval * 2, std::chrono::milliseconds(20));
    }
}

std::string describe_wait_status(int status) {
    // The raw status packs both cases: 256 reads as exit status 1, and 9 as signal 9.
    if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
    return fmt::format("wait status {}", status);
}

Result<> run(const Launch& launch, std::chrono::milliseconds timeout) {
    const pid_t pid = TRY(spawn(launch));
    auto status = wait_exit(pid, timeout);
    if (!status) {
        ::kill(pid, SIGKILL);
        // Reaps the killed child, with a limit so that one slow to die cannot hold the caller for
        // good.
        wait_exit(pid, std::chrono::seconds(5));
        return fail(fmt::format("{} did not finish in time", launch.program.filename().string()));
    }
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
    return fail(fmt::format("{} failed ({}): {}", launch.program.filename().string(), describe_wait_status(*status),
                            launch.output ? file_tail(*launch.output) : std::string()));
}

bool alive(pid_t pid) {
    // To kill, 0 and negative numbers mean process groups, not a single process.
    if (pid <= 0) return false;
    if (::kill(pid, 0) == 0) {
        // A zombie has exited already.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (std::getline(stat, line)) {
            // The line looks like "12 (name) Z 1". The name may itself hold spaces or parentheses,
            // so the last ")" is sought, and the state letter stands two places after it.
            const auto close_paren = line.rfind(')');
            if (close_paren != std::string::npos && close_paren + 2 < line.size() && line[close_paren + 2] == 'Z')
                return false;
        }
        return true;
    }
    // EPERM means that the process exists but belongs to another user.
    return errno == EPERM;
}

std::string file_tail(const std::filesystem::path& path, std::size_t max_bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    // The cut counts bytes, so the result may begin in the middle of a line.
    if (s.size() > max_bytes) s = s.substr(s.size() - max_bytes);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string last_line(const std::filesystem::path& path) {
    const std::string tail = file_tail(path);
    // file_tail has already removed trailing newlines and spaces, so this newline comes before
    // text. A line longer than the tail yields just its end.
    const auto newline = tail.rfind('\n');
    return newline == std::string::npos ? tail : tail.substr(newline + 1);
}

} // namespace merivane::process
