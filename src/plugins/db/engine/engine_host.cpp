#include "plugins/db/engine/engine_host.hpp"

#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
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

bool is_server_process(pid_t pid) {
    std::string comm = read_first_line("/proc/" + std::to_string(pid) + "/comm");
    return comm == "postgres" || comm == "postmaster";
}

void reap_if_ours(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, WNOHANG);
}

// Signals a server we may not have started and waits for it to disappear.
bool stop_foreign_server(pid_t pid, int signal, std::chrono::milliseconds timeout) {
    kill(pid, signal);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        reap_if_ours(pid);
        if (!process_alive(pid)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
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
    host->storage_dir_ = storage_dir;
    host->cluster_dir_ = storage_dir / "cluster";
    const fs::path built = runtime_dir();
    if (!fs::exists(built / ".complete")) return fail(fmt::format("embedded DB runtime is missing at {}", built.string()));

    std::error_code ec;
    fs::create_directories(storage_dir, ec);
    if (ec) return fail(fmt::format("cannot create {}: {}", storage_dir.string(), ec.message()));
    TRY(host->prepare_account());
    const fs::path runtime = TRY(runtime_readable_by(built, host->run_as_));
    host->bin_dir_ = runtime / "lib" / "postgresql" / MERIVANE_PG_MAJOR / "bin";
    if (!fs::exists(host->cluster_dir_ / "PG_VERSION")) TRY(host->init_cluster());
    TRY(host->stop_leftover_server());
    TRY(host->start_server());
    if (auto r = host->bootstrap_roles(); !r) {
        (void)host->stop();
        return fail(r.error());
    }
    return host;
}

EngineHost::~EngineHost() {
    if (auto r = stop(); !r) spdlog::warn("[db] failed to stop embedded DB server: {}", r.error());
}

Result<> EngineHost::prepare_account() {
    if (geteuid() == 0) {
        // The server refuses to run as root; it runs as the unprivileged service account.
        struct passwd* pw = getpwnam(kServerAccount);
        if (pw == nullptr) return fail("the server account \"postgres\" does not exist");
        run_as_.uid = pw->pw_uid;
        run_as_.gid = pw->pw_gid;
    }
    const fs::path base = env::get("TMPDIR").value_or("/tmp");
    std::string pattern = (base / "merivane-pg-XXXXXX").string();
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
    ChildLaunch launch{
        .program = bin_dir_ / "initdb",
        .args = {"-D", partial.string(), "-U", kOwnerRole, "-E", "UTF8", "--locale=C.UTF-8", "--auth=trust"},
        .env = {},
        .run_as = run_as_,
        .output = log,
    };
    if (auto r = run_child(launch, 300s); !r) return fail(Error::wrap("failed to initialize the embedded DB cluster", r.error()));
    fs::rename(partial, cluster_dir_, ec);
    if (ec) return fail(fmt::format("cannot move the new cluster into place: {}", ec.message()));
    initialized_ = true;
    return {};
}

Result<> EngineHost::stop_leftover_server() {
    const fs::path pid_file = cluster_dir_ / "postmaster.pid";
    if (!fs::exists(pid_file)) return {};
    // postmaster.pid: pid, data folder, start time, port, socket folder, ...
    std::vector<std::string> lines;
    {
        std::ifstream in(pid_file);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    const pid_t pid = lines.empty() ? 0 : static_cast<pid_t>(std::atol(lines[0].c_str()));
    const fs::path old_socket_dir = lines.size() > 4 ? fs::path(lines[4]) : fs::path();
    auto remove_old_socket_dir = [&] {
        // A private socket folder of ours that its crashed owner could not remove.
        std::error_code ec;
        if (!old_socket_dir.empty() && old_socket_dir != socket_dir_ &&
            old_socket_dir.filename().string().starts_with("merivane-pg-"))
            fs::remove_all(old_socket_dir, ec);
    };
    if (pid <= 0 || !process_alive(pid) || !is_server_process(pid)) { // stale; the server cleans the file up
        remove_old_socket_dir();
        return {};
    }
    spdlog::warn("[db] stopping an embedded DB server left running by an earlier process (pid {})", pid);
    for (int signal : {SIGINT, SIGQUIT, SIGKILL}) {
        if (stop_foreign_server(pid, signal, signal == SIGINT ? 30s : 10s)) {
            remove_old_socket_dir();
            return {};
        }
    }
    return fail(fmt::format("an embedded DB server (pid {}) still runs on {}", pid, cluster_dir_.string()));
}

Result<> EngineHost::start_server() {
    const fs::path log = storage_dir_ / "server.log";
    ChildLaunch launch{
        .program = bin_dir_ / "postgres",
        .args = {"-D", cluster_dir_.string(), "-k", socket_dir_.string(), "-p", kPort,
                 "-c", "listen_addresses=", "-c", "unix_socket_permissions=0700",
                 "-c", "max_connections=64", "-c", "shared_buffers=32MB", "-c", "huge_pages=off",
                 "-c", "wal_level=minimal", "-c", "max_wal_senders=0", "-c", "logging_collector=off",
                 "-c", "log_min_messages=warning", "-c", "synchronous_commit=on", "-c", "fsync=on"},
        .env = {},
        .run_as = run_as_,
        .output = log,
        .parent_death_signal = SIGINT,
    };
    const std::string conninfo =
        fmt::format("host={} port={} dbname=postgres user={} connect_timeout=5", socket_dir_.string(), kPort, kOwnerRole);
    // A server that was just killed can leave backends behind for a moment; a start that fails
    // because of them is retried until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        server_pid_ = TRY(spawn_child(launch));
        for (;;) {
            if (PQping(conninfo.c_str()) == PQPING_OK) return {};
            if (auto status = wait_child(server_pid_, 0ms)) {
                server_pid_ = -1;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                (void)stop();
                return fail(fmt::format("embedded DB server did not become ready: {}", file_tail(log)));
            }
            std::this_thread::sleep_for(5ms);
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(fmt::format("embedded DB server exited during start: {}", file_tail(log)));
        std::this_thread::sleep_for(100ms);
        if (auto r = stop_leftover_server(); !r) return r;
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
    if (server_pid_ > 0) {
        const pid_t pid = server_pid_;
        server_pid_ = -1;
        kill(pid, SIGINT); // fast shutdown: roll back open transactions, checkpoint, exit
        if (!wait_child(pid, 30s)) {
            kill(pid, SIGQUIT);
            if (!wait_child(pid, 10s)) {
                kill(pid, SIGKILL);
                wait_child(pid, 10s);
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
