#include "plugins/db/engine/engine_host.hpp"

#include <libpq-fe.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include "support/env.hpp"

namespace merivane::db {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPort = "5432";
constexpr const char* kServerAccount = "postgres";
constexpr const char* kSocketFile = ".s.PGSQL.5432";
constexpr const char* kSocketLockFile = ".s.PGSQL.5432.lock";
// The server binds its socket by path, which with its closing NUL must fit a socket address.
constexpr std::size_t kSocketPathMax = sizeof(sockaddr_un::sun_path) - 1;
// How much of the end of a start's output is searched for the line that says why it failed.
constexpr std::size_t kFailureSearchBytes = 64 * 1024;
// A socket folder without a server lock is left alone this long: a starting host makes its
// folder a moment before its server locks it.
constexpr auto kUnlockedSocketFolderAge = std::chrono::minutes(2);
// Whether what the start sets up is there: the other roles, and no connecting to the
// maintenance databases but for the owner.
constexpr const char* kBootstrapInPlaceSql =
    "SELECT (SELECT count(*) FROM pg_roles WHERE rolname IN ($1, $2)) = 2"
    " AND NOT has_database_privilege('public', 'postgres', 'CONNECT')"
    " AND NOT has_database_privilege('public', 'template1', 'CONNECT') AS in_place";
// The status the server writes in its pid file once it accepts connections.
constexpr std::string_view kPidFileReady = "ready";
// How often a starting server's pid file is read, and how often it is pinged all the same.
constexpr auto kReadyPollInterval = 2ms;
constexpr auto kReadyPingInterval = 250ms;

// Gives a folder to the server account with mode 0700. Opened without following a symbolic link,
// since the server account can write where some of these folders are.
Result<> hand_folder_to(const fs::path& path, const RunAs& run_as) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
    int failed = 0;
    if (run_as.uid && ::fchown(fd, *run_as.uid, run_as.gid.value_or(static_cast<gid_t>(-1))) != 0) failed = errno;
    if (!failed && ::fchmod(fd, 0700) != 0) failed = errno;
    ::close(fd);
    if (failed) return fail(fmt::format("cannot hand {} to the server account: {}", path.string(), std::strerror(failed)));
    return {};
}

// Opens a log for appending, mode 0600: only a plain file of its own (no symbolic link, no second
// name), since the server account can place files in the storage directory.
Result<int> open_log(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return fail(fmt::format("{} is not a log file of its own", path.string()));
    }
    return fd;
}

// The path of an open descriptor: opening it reopens that very file, whatever its name means now.
fs::path descriptor_path(int fd) { return fs::path("/proc/self/fd") / std::to_string(fd); }

std::string read_first_line(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

fs::path canonical_or_self(const fs::path& path) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(path, ec);
    return ec ? path : c;
}

bool inside(const fs::path& path, const fs::path& folder) {
    const std::string p = path.string(), f = folder.string();
    return p == f || (p.size() > f.size() && p.starts_with(f) && p[f.size()] == '/');
}

// Server programs (postgres, initdb) that work in `folder` (their working folder is in it) and
// run as `uid`: a server of a cluster and all its backends chdir into the data folder. Processes
// whose program or working folder cannot be read are not counted: nothing proves they are ours.
std::vector<pid_t> processes_working_in(const fs::path& folder, uid_t uid) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == getpid()) continue;
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) != 0 || st.st_uid != uid) continue;
        std::error_code link_ec;
        fs::path cwd = fs::read_symlink(entry.path() / "cwd", link_ec);
        if (link_ec) continue;
        std::string text = cwd.string();
        if (text.ends_with(" (deleted)")) text.resize(text.size() - 10);
        if (!inside(text, folder)) continue;
        std::string program = fs::read_symlink(entry.path() / "exe", link_ec).filename().string();
        if (link_ec) continue;
        if (program.ends_with(" (deleted)")) program.resize(program.size() - 10);
        if ((program == "postgres" || program == "initdb") && process::alive(pid)) found.push_back(pid);
    }
    return found;
}

// Whether the server of a socket folder of ours is gone: its lock names a process that no longer
// exists, or it names none and the folder was made long enough ago. A starting server creates its
// lock a moment before it writes its pid there: a lock naming no one yet may be that server's.
bool socket_folder_server_gone(const fs::path& folder, const struct stat& folder_stat) {
    const fs::path lock = folder / kSocketLockFile;
    struct stat st {};
    if (::lstat(lock.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return false;
        const pid_t pid = static_cast<pid_t>(std::atol(read_first_line(lock).c_str()));
        if (pid > 0) return !process::alive(pid);
    }
    const auto made = std::chrono::system_clock::from_time_t(folder_stat.st_mtim.tv_sec);
    return std::chrono::system_clock::now() - made >= kUnlockedSocketFolderAge;
}

// Whether the pid file of a cluster says that the server `pid`, listening in `socket_dir`,
// accepts connections: lines pid, data folder, start time, port, socket folder, listen address,
// shared memory key, status.
bool server_says_ready(const fs::path& pid_file, pid_t pid, const fs::path& socket_dir) {
    std::ifstream in(pid_file);
    std::vector<std::string> lines;
    for (std::string line; lines.size() < 8 && std::getline(in, line);) lines.push_back(line);
    if (lines.size() < 8 || std::atol(lines[0].c_str()) != pid || lines[4] != socket_dir.string()) return false;
    return lines[7].starts_with(kPidFileReady);
}

void reap_if_ours(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, WNOHANG);
}

// Signals each process and waits until all have ended; false when one still runs at the deadline.
bool signal_and_wait(const std::vector<pid_t>& pids, int signal, std::chrono::milliseconds timeout) {
    for (pid_t pid : pids) kill(pid, signal);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto all_ended = [&] {
        for (pid_t pid : pids) {
            reap_if_ours(pid);
            if (process::alive(pid)) return false;
        }
        return true;
    };
    while (!all_ended()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::vector<std::string> server_environment() {
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "LANG=C.UTF-8"};
    if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
    return env;
}

// Whether the account can reach every folder on the way to `path` (as the kernel checks it).
bool reachable_by(const fs::path& path, uid_t uid, gid_t gid) {
    fs::path current;
    for (const auto& part : fs::absolute(path)) {
        current /= part;
        struct stat st {};
        if (::stat(current.c_str(), &st) != 0) return false;
        const bool ok = st.st_uid == uid ? (st.st_mode & S_IXUSR) : st.st_gid == gid ? (st.st_mode & S_IXGRP) : (st.st_mode & S_IXOTH);
        if (!ok) return false;
    }
    return true;
}

// The path of a socket folder's pattern in `base`.
std::string socket_folder_pattern(const fs::path& base) {
    return (base / (std::string(kSocketFolderPrefix) + "XXXXXX")).string();
}

// Whether the server's socket in a socket folder made in `base` fits its address.
bool socket_fits_in(const fs::path& base) {
    return (fs::path(socket_folder_pattern(base)) / kSocketFile).native().size() <= kSocketPathMax;
}

// The folder the server's socket folders are made in: the temporary folder, or the system's when
// a socket in the temporary folder would not fit its address.
Result<fs::path> socket_folder_base() {
    const auto tmpdir = env::get("TMPDIR");
    const fs::path wanted = canonical_or_self(tmpdir && !tmpdir->empty() ? fs::path(*tmpdir) : fs::path(P_tmpdir));
    if (socket_fits_in(wanted)) return wanted;
    const fs::path system = canonical_or_self(P_tmpdir);
    if (!socket_fits_in(system))
        return fail(fmt::format("no temporary folder is short enough for the embedded DB server's socket: in {} and in {} "
                                "its path would pass {} bytes",
                                wanted.string(), system.string(), kSocketPathMax));
    spdlog::info("[db] the temporary folder {} is too long for the embedded DB server's socket; its socket folder is in {}",
                 wanted.string(), system.string());
    return system;
}

// A line of the server's output at severity FATAL or PANIC (after the line's prefix, if any).
bool fatal_or_panic_line(std::string_view line) {
    for (std::string_view severity : {"FATAL:  ", "PANIC:  "}) {
        const auto at = line.find(severity);
        if (at != std::string_view::npos && (at == 0 || line[at - 1] == ' ')) return true;
    }
    return false;
}

// The line of `output` that says why the server ended: its last FATAL or PANIC line, else its last
// non-empty line.
std::string server_failure_line(std::string_view output) {
    std::string_view last;
    std::string_view fatal;
    while (!output.empty()) {
        const auto end = output.find('\n');
        const std::string_view line = output.substr(0, end);
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        if (line.find_first_not_of(" \r\t") == std::string_view::npos) continue;
        last = line;
        if (fatal_or_panic_line(line)) fatal = line;
    }
    return std::string(fatal.empty() ? last : fatal);
}

} // namespace

// What the reaper thread of one started server shares with its host. The reaper first waits
// without reaping, then records the status and reaps under the lock, so a signal sent under the
// lock never reaches a pid the system has handed on.
struct EngineHost::ServerWatch {
    pid_t pid = -1;
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<int> status;
    bool stopping = false; // `stop` ends it: the exit is not reported
    std::function<void()> on_exit;

    bool wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return ended.wait_for(lock, timeout, [&] { return status.has_value(); });
    }
    // Sends `signal` unless the server has ended; false when it had.
    bool signal_unless_ended(int signal) {
        std::lock_guard lock(mutex);
        if (status) return false;
        ::kill(pid, signal);
        return true;
    }
    void reap() {
        siginfo_t info {};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        std::function<void()> notify;
        {
            std::lock_guard lock(mutex);
            int raw = 0;
            pid_t got = -1;
            while ((got = ::waitpid(pid, &raw, 0)) < 0 && errno == EINTR) {
            }
            status = got == pid ? raw : 0;
            if (!stopping) notify = std::move(on_exit);
        }
        ended.notify_all();
        if (notify) notify();
    }
};

namespace {

// Owned by this program's account and writable by no one else (a link only by its owner).
bool owned_and_closed(const struct stat& st) {
    return st.st_uid == ::geteuid() && (S_ISLNK(st.st_mode) || !(st.st_mode & (S_IWGRP | S_IWOTH)));
}

// Whether a runtime copy can be trusted: the folder that holds it is ours or sticky, and the copy,
// every folder and file in it are ours and closed to others, so no other account placed or can
// change what the server will run.
bool trusted_copy(const fs::path& copy) {
    struct stat st {};
    if (::lstat(copy.parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
        ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX)))
        return false;
    if (::lstat(copy.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !owned_and_closed(st)) return false;
    if (::lstat((copy / ".complete").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(copy, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (::lstat(it->path().c_str(), &st) != 0 || !owned_and_closed(st)) return false;
    }
    return !ec;
}

// A fresh copy of the runtime in a new private folder of /var/tmp, readable by all, written by none.
Result<fs::path> fresh_runtime_copy(const fs::path& runtime) {
    std::string pattern = std::string("/var/tmp/") + kPrivateRuntimePrefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(fmt::format("cannot make a folder for the embedded DB runtime: {}", std::strerror(errno)));
    const fs::path fresh = pattern;
    std::error_code ec;
    fs::copy(runtime, fresh, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        fs::remove_all(fresh, ec);
        return fail(fmt::format("cannot copy the embedded DB runtime to {}: {}", fresh.string(), ec.message()));
    }
    for (auto it = fs::recursive_directory_iterator(fresh, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_symlink()) continue;
        if (it->is_directory()) ::chmod(it->path().c_str(), 0755);
        else ::chmod(it->path().c_str(), static_cast<mode_t>(it->status().permissions() & fs::perms::mask) & ~mode_t{022});
    }
    ::chmod(fresh.c_str(), 0755);
    return fresh;
}

} // namespace

Result<fs::path> runtime_readable_by(const fs::path& runtime, const RunAs& run_as) {
    if (!run_as.uid || reachable_by(runtime, *run_as.uid, run_as.gid.value_or(0))) return runtime;
    const std::string stamp = read_first_line(runtime / ".complete");
    const auto version = fs::last_write_time(runtime / ".complete").time_since_epoch().count();
    const fs::path copy = fs::path("/var/tmp") / fmt::format("merivane-pgruntime-{}-{}", stamp, version);
    if (trusted_copy(copy)) return copy;
    const fs::path fresh = TRY(fresh_runtime_copy(runtime));
    struct stat st {};
    if (::lstat(copy.c_str(), &st) != 0) {
        // Placed under the shared name for the next start; rename never replaces a folder with content.
        if (::rename(fresh.c_str(), copy.c_str()) == 0) {
            if (trusted_copy(copy)) return copy;
            return fail(fmt::format("the embedded DB runtime copy {} changed while it was placed", copy.string()));
        }
    }
    if (trusted_copy(copy)) { // another start of ours placed it first
        std::error_code ec;
        fs::remove_all(fresh, ec);
        return copy;
    }
    if (::lstat(copy.c_str(), &st) == 0)
        spdlog::warn("[db] the embedded DB runtime copy {} is not the program's own; using {}", copy.string(), fresh.string());
    return fresh;
}

fs::path EngineHost::runtime_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = exe.parent_path() / "pgruntime";
        if (fs::exists(beside / ".complete", ec)) return beside;
    }
    return MERIVANE_PG_RUNTIME_DIR;
}

Result<std::unique_ptr<EngineHost>> EngineHost::start(const fs::path& storage_dir) {
    std::unique_ptr<EngineHost> host(new EngineHost());
    host->owner_thread_.bind();
    const fs::path built = runtime_dir();
    if (!fs::exists(built / ".complete")) return fail(fmt::format("embedded DB runtime is missing at {}", built.string()));

    std::error_code ec;
    fs::create_directories(storage_dir, ec);
    if (ec) return fail(fmt::format("cannot create {}: {}", storage_dir.string(), ec.message()));
    host->storage_dir_ = canonical_or_self(storage_dir);
    host->cluster_dir_ = host->storage_dir_ / "cluster";
    TRY(host->lock_storage());
    TRY(host->prepare_account());
    TRY(hand_folder_to(host->storage_dir_, host->run_as_));
    host->remove_stale_socket_folders();
    const fs::path runtime = TRY(runtime_readable_by(built, host->run_as_));
    if (runtime.filename().string().starts_with(kPrivateRuntimePrefix)) host->private_runtime_ = runtime;
    host->bin_dir_ = runtime / "lib" / "postgresql" / MERIVANE_PG_MAJOR / "bin";
    TRY(host->stop_leftover_server());
    if (!fs::exists(host->cluster_dir_ / "PG_VERSION")) TRY(host->init_cluster());
    TRY(host->make_socket_folder());
    TRY(host->start_server());
    if (auto r = host->bootstrap_roles(); !r) {
        (void)host->stop(); // the bootstrap's own error is the one answered
        return fail(r.error());
    }
    return host;
}

std::unique_ptr<EngineHost> EngineHost::borrow(const EngineHost& server, std::string database) {
    std::unique_ptr<EngineHost> host(new EngineHost());
    host->storage_dir_ = server.storage_dir_;
    host->cluster_dir_ = server.cluster_dir_;
    host->socket_dir_ = server.socket_dir_;
    host->bin_dir_ = server.bin_dir_;
    host->run_as_ = server.run_as_;
    host->server_pid_ = server.server_pid_;
    host->owns_server_ = false;
    host->workspace_database_ = std::move(database);
    return host;
}

std::unique_ptr<EngineHost> EngineHost::attach(const fs::path& storage_dir, const fs::path& socket_dir, pid_t server_pid,
                                               std::string database) {
    std::unique_ptr<EngineHost> host(new EngineHost());
    host->storage_dir_ = storage_dir;
    host->cluster_dir_ = storage_dir / "cluster";
    host->socket_dir_ = socket_dir;
    host->server_pid_ = server_pid;
    host->owns_server_ = false;
    host->workspace_database_ = std::move(database);
    return host;
}

EngineHost::~EngineHost() {
    if (auto r = stop(); !r) {
        spdlog::warn("[db] failed to stop embedded DB server: {}", r.error());
    } else if (!private_runtime_.empty()) {
        std::error_code ec;
        fs::remove_all(private_runtime_, ec); // made for this host alone
    }
    if (lock_fd_ >= 0) ::close(lock_fd_); // releases the storage lock
}

Result<> EngineHost::lock_storage() {
    const fs::path path = storage_dir_ / "host.lock";
    lock_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0) return fail(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
    while (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(lock_fd_);
        lock_fd_ = -1;
        if (err == EWOULDBLOCK) return fail(kFolderInUse);
        return fail(fmt::format("cannot lock {}: {}", path.string(), std::strerror(err)));
    }
    return {};
}

Result<> EngineHost::prepare_account() {
    if (geteuid() == 0) {
        // The server refuses to run as root; it runs as the unprivileged service account.
        struct passwd* pw = getpwnam(kServerAccount);
        if (pw == nullptr) return fail("the server account \"postgres\" does not exist");
        run_as_.uid = pw->pw_uid;
        run_as_.gid = pw->pw_gid;
    }
    socket_base_ = TRY(socket_folder_base());
    return {};
}

void EngineHost::remove_stale_socket_folders() const {
    const uid_t server_uid = run_as_.uid.value_or(geteuid());
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(socket_base_, ec)) {
        const fs::path folder = entry.path();
        if (!folder.filename().string().starts_with(kSocketFolderPrefix) || folder == socket_dir_) continue;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != server_uid) continue;
        if (!socket_folder_server_gone(folder, st)) continue;
        std::error_code removed;
        fs::remove_all(folder, removed);
    }
}

Result<> EngineHost::make_socket_folder() {
    std::string pattern = socket_folder_pattern(socket_base_);
    if (mkdtemp(pattern.data()) == nullptr)
        return fail(fmt::format("cannot create the server socket folder: {}", std::strerror(errno)));
    socket_dir_ = pattern;
    return hand_folder_to(socket_dir_, run_as_);
}

Result<> EngineHost::init_cluster() {
    // initdb writes into a side folder that is renamed into place only when complete, so a crash
    // during the first start never leaves a half-made cluster behind.
    const fs::path partial = storage_dir_ / "cluster.partial";
    std::error_code ec;
    fs::remove_all(partial, ec);
    fs::create_directories(partial, ec);
    if (ec) return fail(fmt::format("cannot create {}: {}", partial.string(), ec.message()));
    TRY(hand_folder_to(partial, run_as_));
    const fs::path log = storage_dir_ / "initdb.log";
    fs::remove(log, ec);
    const int log_fd = TRY(open_log(log));
    const process::Launch launch{
        .program = bin_dir_ / "initdb",
        .args = {"-D", partial.string(), "-U", kOwnerRole, "-E", "UTF8", "--locale=C.UTF-8", "--auth=trust"},
        .env = server_environment(),
        .run_as = run_as_,
        .output = descriptor_path(log_fd),
        // A half-made cluster is worthless: initdb ends with the program, before a later start
        // removes its folder.
        .parent_death_signal = SIGKILL,
    };
    auto ran = process::run(launch, 300s);
    ::close(log_fd);
    if (!ran) return fail(Error::wrap("failed to initialize the embedded DB cluster", ran.error()));
    fs::rename(partial, cluster_dir_, ec);
    if (ec) return fail(fmt::format("cannot move the new cluster into place: {}", ec.message()));
    initialized_ = true;
    return {};
}

Result<> EngineHost::stop_leftover_server() {
    // postmaster.pid: pid, data folder, start time, port, socket folder, ...
    const fs::path pid_file = cluster_dir_ / "postmaster.pid";
    std::vector<std::string> lines;
    {
        std::ifstream in(pid_file);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    const pid_t recorded = lines.empty() ? 0 : static_cast<pid_t>(std::atol(lines[0].c_str()));
    const uid_t server_uid = run_as_.uid.value_or(geteuid());
    // The storage lock is ours, so whatever still works in this storage directory was left by an
    // ended program: the server, its backends, or an initdb and its bootstrap server.
    auto leftovers = processes_working_in(storage_dir_, server_uid);
    if (!leftovers.empty()) {
        spdlog::warn("[db] stopping {} embedded DB process(es) left running by an ended program or server", leftovers.size());
        const bool postmaster_among = std::find(leftovers.begin(), leftovers.end(), recorded) != leftovers.end();
        if (postmaster_among) (void)signal_and_wait({recorded}, SIGINT, 30s); // fast shutdown
        leftovers = processes_working_in(storage_dir_, server_uid);
        const bool ended =
            leftovers.empty() || signal_and_wait(leftovers, SIGQUIT, 10s) || signal_and_wait(leftovers, SIGKILL, 10s);
        if (!ended) return fail(fmt::format("an embedded DB process still runs on {}", storage_dir_.string()));
    }
    if (lines.empty()) return {};
    // No process of the server works on the cluster now, so the pid file is stale whatever its pid
    // names today (a recycled pid belongs to someone else and is never signalled).
    std::error_code ec;
    fs::remove(pid_file, ec);
    // A live recorded pid is not our server, and the socket folder may be that process's own.
    if (lines.size() > 4 && !process::alive(recorded)) {
        // The socket folder of the ended server, when it is one of ours: our name, in our socket
        // base, a real folder owned by the server account.
        const fs::path old = lines[4];
        struct stat st {};
        if (old != socket_dir_ && old.parent_path() == socket_base_ && old.filename().string().starts_with(kSocketFolderPrefix) &&
            ::lstat(old.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == server_uid)
            fs::remove_all(old, ec);
    }
    return {};
}

Result<> EngineHost::start_server() {
    // Held only until the server has it: the program keeps no descriptor the server shares.
    const int log_fd = TRY(open_log(storage_dir_ / "server.log"));
    // What this start writes follows what is there now.
    struct stat log_stat {};
    log_start_ = ::fstat(log_fd, &log_stat) == 0 ? static_cast<std::uint64_t>(log_stat.st_size) : 0;
    const process::Launch launch{
        .program = bin_dir_ / "postgres",
        .args = {"-D", cluster_dir_.string(), "-k", socket_dir_.string(), "-p", kPort,
                 "-c", "listen_addresses=", "-c", "unix_socket_permissions=0700",
                 "-c", "max_connections=64", "-c", "shared_buffers=32MB", "-c", "huge_pages=off",
                 "-c", "wal_level=minimal", "-c", "max_wal_senders=0", "-c", "logging_collector=off",
                 "-c", "log_min_messages=warning", "-c", "synchronous_commit=on", "-c", "fsync=on"},
        .env = server_environment(),
        .run_as = run_as_,
        .output = descriptor_path(log_fd),
        .parent_death_signal = SIGINT, // fast shutdown when the program ends without stopping it
    };
    const std::string conninfo =
        fmt::format("host={} port={} dbname=postgres user={} connect_timeout=5", socket_dir_.string(), kPort, kOwnerRole);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    auto spawned = process::spawn(launch);
    ::close(log_fd);
    if (!spawned) return fail(spawned.error());
    server_pid_ = *spawned;
    auto watch = std::make_shared<ServerWatch>();
    watch->pid = server_pid_;
    watch->on_exit = on_exit_;
    watch_ = watch;
    try {
        // Joined by stop(), once the server has ended.
        reaper_ = std::jthread([watch] {
            ::pthread_setname_np(::pthread_self(), "db-reaper");
            watch->reap();
        });
    } catch (const std::system_error& e) {
        ::kill(server_pid_, SIGKILL);
        process::wait_exit(server_pid_, 10s);
        server_pid_ = -1;
        watch_.reset();
        return fail(fmt::format("cannot watch the embedded DB server: {}", e.what()));
    }
    // The server marks its pid file "ready" once it accepts connections (as pg_ctl waits for):
    // reading it is cheap, where each ping during the start costs the server a process. A ping now
    // and then still ends the wait should the file say nothing we know.
    auto next_ping = std::chrono::steady_clock::now() + kReadyPingInterval;
    for (;;) {
        if (server_says_ready(cluster_dir_ / "postmaster.pid", server_pid_, socket_dir_)) return {};
        if (std::chrono::steady_clock::now() >= next_ping) {
            if (PQping(conninfo.c_str()) == PQPING_OK) return {};
            next_ping = std::chrono::steady_clock::now() + kReadyPingInterval;
        }
        if (watch->wait(kReadyPollInterval)) {
            // A server that ends during start (bad configuration, full disk, ...) never comes up.
            server_pid_ = -1;
            return fail(fmt::format("embedded DB server exited during start ({}): {}",
                                    process::describe_wait_status(*server_exit_status()), failure_log_line()));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            const std::string line = failure_log_line(); // before the stop adds its own lines
            (void)stop();                                // the readiness error is the one answered
            return fail(fmt::format("embedded DB server did not become ready: {}", line));
        }
    }
}

void EngineHost::on_server_exit(std::function<void()> callback) {
    on_exit_ = std::move(callback);
    if (!watch_) return;
    std::lock_guard lock(watch_->mutex);
    if (!watch_->status) watch_->on_exit = on_exit_;
}

std::optional<int> EngineHost::server_exit_status() const {
    if (!watch_) return std::nullopt;
    std::lock_guard lock(watch_->mutex);
    if (watch_->stopping) return std::nullopt;
    return watch_->status;
}

bool EngineHost::server_running() const {
    if (server_pid_ <= 0) return false;
    if (!watch_) return true; // borrowed
    std::lock_guard lock(watch_->mutex);
    return !watch_->status;
}

Result<> EngineHost::restart() {
    owner_thread_.assert_on_owner("EngineHost::restart");
    if (!owns_server_) return fail("embedded DB server is not this host's own");
    if (server_running()) return fail("embedded DB server still runs");
    owner_connection_.reset();
    server_pid_ = -1;
    if (!socket_dir_.empty()) {
        std::error_code ec;
        fs::remove_all(socket_dir_, ec);
        socket_dir_.clear();
    }
    // The ended server's backends end on their own soon, but hold its shared memory until then.
    TRY(stop_leftover_server());
    TRY(make_socket_folder());
    return start_server();
}

std::string EngineHost::failure_log_line() const {
    const int fd = ::open((storage_dir_ / "server.log").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    std::string output;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // A log cut shorter since the start is read whole.
        std::uint64_t from = log_start_ <= size ? log_start_ : 0;
        if (size - from > kFailureSearchBytes) from = size - kFailureSearchBytes;
        output.resize(size - from);
        std::size_t done = 0;
        while (done < output.size()) {
            const ssize_t n = ::pread(fd, output.data() + done, output.size() - done, static_cast<off_t>(from + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        output.resize(done);
    }
    ::close(fd);
    return server_failure_line(output);
}

Result<> EngineHost::bootstrap_roles() {
    // A later start finds all in place: one connection, to the workspace database, checks it and
    // is kept for the first caller.
    if (auto workspace = connect(workspace_database_)) {
        auto checked = (*workspace)->query(kBootstrapInPlaceSql, {kReaderRole, kWriterRole});
        if (checked && !checked->empty() && (*checked)[0]["in_place"] == true) {
            owner_connection_ = std::move(*workspace);
            return {};
        }
    }
    auto admin = TRY(connect("postgres"));
    for (const char* role : {kReaderRole, kWriterRole}) {
        auto found = TRY(admin->query("SELECT 1 AS found FROM pg_roles WHERE rolname = $1", {role}));
        if (!found.empty()) continue;
        // A login role without any privilege beyond what the workspace grants it.
        TRY(admin->exec_script(fmt::format("CREATE ROLE {} LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION",
                                           quote_identifier(role))));
    }
    // Only the owner role may connect to the maintenance databases.
    TRY(admin->exec_script("REVOKE CONNECT ON DATABASE postgres FROM PUBLIC; REVOKE CONNECT ON DATABASE template1 FROM PUBLIC"));
    TRY(ensure_database(kWorkspaceDatabase));
    return {};
}

Result<std::unique_ptr<PgConnection>> EngineHost::take_workspace_connection() {
    owner_thread_.assert_on_owner("EngineHost::take_workspace_connection");
    if (owner_connection_ && owner_connection_->is_open() && !owner_connection_->is_broken())
        return std::move(owner_connection_);
    owner_connection_.reset();
    return connect(workspace_database_);
}

PgEndpoint EngineHost::endpoint(std::string database, std::string role) const {
    return PgEndpoint{socket_dir_.string(), kPort, std::move(database), std::move(role)};
}

Result<std::unique_ptr<PgConnection>> EngineHost::connect(const std::string& database, const std::string& role) const {
    if (server_pid_ <= 0) return fail("embedded DB server is not running");
    return PgConnection::connect(endpoint(database, role));
}

Result<> EngineHost::ensure_database(const std::string& database, const std::string& template_db) const {
    auto admin = TRY(connect("postgres"));
    auto found = TRY(admin->query("SELECT 1 AS found FROM pg_database WHERE datname = $1", {database}));
    if (!found.empty()) return {};
    std::string sql = fmt::format("CREATE DATABASE {} OWNER {}", quote_identifier(database), quote_identifier(kOwnerRole));
    if (!template_db.empty()) sql += " TEMPLATE " + quote_identifier(template_db);
    TRY(admin->exec_script(sql));
    // Only the owner may make temporary tables; the other roles may connect.
    TRY(admin->exec_script(fmt::format("REVOKE ALL ON DATABASE {0} FROM PUBLIC; GRANT CONNECT ON DATABASE {0} TO {1}, {2}",
                                       quote_identifier(database), quote_identifier(kReaderRole),
                                       quote_identifier(kWriterRole))));
    return {};
}

Result<> EngineHost::drop_database(const std::string& database) const {
    auto admin = TRY(connect("postgres"));
    return admin->exec_script(fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE)", quote_identifier(database)));
}

Result<> EngineHost::stop() {
    owner_connection_.reset();
    if (!owns_server_) {
        server_pid_ = -1;
        return {};
    }
    if (server_pid_ > 0 && watch_) {
        server_pid_ = -1;
        {
            std::lock_guard lock(watch_->mutex);
            watch_->stopping = true;
        }
        // Fast shutdown first: roll back open transactions, checkpoint, exit.
        const bool ended = !watch_->signal_unless_ended(SIGINT) || watch_->wait(30s) ||
                           !watch_->signal_unless_ended(SIGQUIT) || watch_->wait(10s) ||
                           !watch_->signal_unless_ended(SIGKILL) || watch_->wait(10s);
        if (!ended) spdlog::warn("[db] embedded DB server did not end after SIGKILL");
    }
    // The reaper returns once the server has been reaped (at once when it had ended before).
    if (reaper_.joinable() && reaper_.get_id() != std::this_thread::get_id()) reaper_.join();
    if (!socket_dir_.empty()) {
        std::error_code ec;
        fs::remove_all(socket_dir_, ec);
        socket_dir_.clear();
    }
    return {};
}

} // namespace merivane::db
