#include "plugins/db/engine/engine_host.hpp"

#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include <spdlog/spdlog.h>

#include "support/env.hpp"

namespace merivane::db {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPort = "5432";
constexpr const char* kServerAccount = "postgres";
constexpr const char* kSocketPrefix = "merivane-pg-";

Result<> chown_to(const fs::path& path, const RunAs& run_as) {
    if (!run_as.uid) return {};
    if (::chown(path.c_str(), *run_as.uid, run_as.gid.value_or(static_cast<gid_t>(-1))) != 0)
        return fail(fmt::format("cannot hand {} to the server account: {}", path.string(), std::strerror(errno)));
    return {};
}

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

} // namespace

Result<fs::path> runtime_readable_by(const fs::path& runtime, const RunAs& run_as) {
    if (!run_as.uid || reachable_by(runtime, *run_as.uid, run_as.gid.value_or(0))) return runtime;
    const std::string stamp = read_first_line(runtime / ".complete");
    const auto version = fs::last_write_time(runtime / ".complete").time_since_epoch().count();
    const fs::path copy = fs::path("/var/tmp") / fmt::format("merivane-pgruntime-{}-{}", stamp, version);
    if (fs::exists(copy / ".complete")) return copy;
    const fs::path partial = copy.string() + ".partial-" + std::to_string(getpid());
    std::error_code ec;
    fs::remove_all(partial, ec);
    fs::copy(runtime, partial, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) return fail(fmt::format("cannot copy the embedded DB runtime to {}: {}", copy.string(), ec.message()));
    for (const auto& entry : fs::recursive_directory_iterator(partial))
        if (entry.is_directory()) ::chmod(entry.path().c_str(), 0755);
    ::chmod(partial.c_str(), 0755);
    fs::rename(partial, copy, ec);
    if (ec && !fs::exists(copy / ".complete")) return fail(fmt::format("cannot place the embedded DB runtime: {}", ec.message()));
    fs::remove_all(partial, ec); // another process placed it first
    return copy;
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
    const fs::path built = runtime_dir();
    if (!fs::exists(built / ".complete")) return fail(fmt::format("embedded DB runtime is missing at {}", built.string()));

    std::error_code ec;
    fs::create_directories(storage_dir, ec);
    if (ec) return fail(fmt::format("cannot create {}: {}", storage_dir.string(), ec.message()));
    host->storage_dir_ = canonical_or_self(storage_dir);
    host->cluster_dir_ = host->storage_dir_ / "cluster";
    TRY(host->lock_storage());
    TRY(host->prepare_account());
    const fs::path runtime = TRY(runtime_readable_by(built, host->run_as_));
    host->bin_dir_ = runtime / "lib" / "postgresql" / MERIVANE_PG_MAJOR / "bin";
    TRY(host->stop_leftover_server());
    if (!fs::exists(host->cluster_dir_ / "PG_VERSION")) TRY(host->init_cluster());
    TRY(host->start_server());
    if (auto r = host->bootstrap_roles(); !r) {
        (void)host->stop();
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

EngineHost::~EngineHost() {
    if (auto r = stop(); !r) spdlog::warn("[db] failed to stop embedded DB server: {}", r.error());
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
    socket_base_ = canonical_or_self(env::get("TMPDIR").value_or("/tmp"));
    std::string pattern = (socket_base_ / (std::string(kSocketPrefix) + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        return fail(fmt::format("cannot create the server socket folder: {}", std::strerror(errno)));
    socket_dir_ = pattern;
    ::chmod(socket_dir_.c_str(), 0700);
    return chown_to(socket_dir_, run_as_);
}

Result<> EngineHost::init_cluster() {
    // initdb writes into a side folder that is renamed into place only when complete, so a crash
    // during the first start never leaves a half-made cluster behind.
    const fs::path partial = storage_dir_ / "cluster.partial";
    std::error_code ec;
    fs::remove_all(partial, ec);
    fs::create_directories(partial, ec);
    if (ec) return fail(fmt::format("cannot create {}: {}", partial.string(), ec.message()));
    TRY(chown_to(partial, run_as_));
    ::chmod(partial.c_str(), 0700);
    const fs::path log = storage_dir_ / "initdb.log";
    fs::remove(log, ec);
    const process::Launch launch{
        .program = bin_dir_ / "initdb",
        .args = {"-D", partial.string(), "-U", kOwnerRole, "-E", "UTF8", "--locale=C.UTF-8", "--auth=trust"},
        .env = server_environment(),
        .run_as = run_as_,
        .output = log,
        // A half-made cluster is worthless: initdb ends with the program, before a later start
        // removes its folder.
        .parent_death_signal = SIGKILL,
    };
    if (auto r = process::run(launch, 300s); !r) return fail(Error::wrap("failed to initialize the embedded DB cluster", r.error()));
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
        spdlog::warn("[db] stopping {} embedded DB process(es) left running by an earlier program", leftovers.size());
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
        if (old != socket_dir_ && old.parent_path() == socket_base_ && old.filename().string().starts_with(kSocketPrefix) &&
            ::lstat(old.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == server_uid)
            fs::remove_all(old, ec);
    }
    return {};
}

Result<> EngineHost::start_server() {
    const fs::path log = storage_dir_ / "server.log";
    const process::Launch launch{
        .program = bin_dir_ / "postgres",
        .args = {"-D", cluster_dir_.string(), "-k", socket_dir_.string(), "-p", kPort,
                 "-c", "listen_addresses=", "-c", "unix_socket_permissions=0700",
                 "-c", "max_connections=64", "-c", "shared_buffers=32MB", "-c", "huge_pages=off",
                 "-c", "wal_level=minimal", "-c", "max_wal_senders=0", "-c", "logging_collector=off",
                 "-c", "log_min_messages=warning", "-c", "synchronous_commit=on", "-c", "fsync=on"},
        .env = server_environment(),
        .run_as = run_as_,
        .output = log,
        .parent_death_signal = SIGINT, // fast shutdown when the program ends without stopping it
    };
    const std::string conninfo =
        fmt::format("host={} port={} dbname=postgres user={} connect_timeout=5", socket_dir_.string(), kPort, kOwnerRole);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    server_pid_ = TRY(process::spawn(launch));
    for (;;) {
        if (PQping(conninfo.c_str()) == PQPING_OK) return {};
        if (auto status = process::wait_exit(server_pid_, 0ms)) {
            // A server that ends during start (bad configuration, full disk, ...) never comes up.
            server_pid_ = -1;
            return fail(fmt::format("embedded DB server exited during start ({}): {}", process::describe_wait_status(*status),
                                    process::last_line(log)));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            (void)stop();
            return fail(fmt::format("embedded DB server did not become ready: {}", process::last_line(log)));
        }
        std::this_thread::sleep_for(5ms);
    }
}

Result<> EngineHost::bootstrap_roles() {
    auto admin = TRY(connect("postgres"));
    auto found = TRY(admin->query("SELECT 1 AS found FROM pg_roles WHERE rolname = $1", {kReaderRole}));
    if (found.empty()) {
        // A login role without any privilege beyond what the workspace grants it.
        TRY(admin->exec_script(fmt::format("CREATE ROLE {} LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION",
                                           quote_identifier(kReaderRole))));
    }
    TRY(ensure_database(kWorkspaceDatabase));
    return {};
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
    // Only the owner may connect or make temporary tables; the reader role is granted what it needs.
    TRY(admin->exec_script(fmt::format("REVOKE ALL ON DATABASE {0} FROM PUBLIC; GRANT CONNECT ON DATABASE {0} TO {1}",
                                       quote_identifier(database), quote_identifier(kReaderRole))));
    return {};
}

Result<> EngineHost::drop_database(const std::string& database) const {
    auto admin = TRY(connect("postgres"));
    return admin->exec_script(fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE)", quote_identifier(database)));
}

Result<> EngineHost::stop() {
    if (!owns_server_) {
        server_pid_ = -1;
        return {};
    }
    if (server_pid_ > 0) {
        const pid_t pid = server_pid_;
        server_pid_ = -1;
        kill(pid, SIGINT); // fast shutdown: roll back open transactions, checkpoint, exit
        if (!process::wait_exit(pid, 30s)) {
            kill(pid, SIGQUIT);
            if (!process::wait_exit(pid, 10s)) {
                kill(pid, SIGKILL);
                process::wait_exit(pid, 10s);
            }
        }
    }
    if (!socket_dir_.empty()) {
        std::error_code ec;
        fs::remove_all(socket_dir_, ec);
        socket_dir_.clear();
    }
    return {};
}

} // namespace merivane::db
