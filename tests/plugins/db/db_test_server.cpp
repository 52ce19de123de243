#include "db_test_server.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "plugins/db/engine/workspace_setup.hpp"
#include "plugins/db/migrations/migration_runner.hpp"
#include "support/process.hpp"
#include "support/result.hpp"

namespace merivane::db::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "merivane-db-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) panic("cannot create a temporary folder");
    path_ = pattern;
    ::chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

namespace {

// What the fixture's folder holds: the server's storage folder, the description of the running
// server, the cluster to copy, and the pid of the process that keeps the server.
fs::path server_storage(const fs::path& folder) { return folder / "server"; }
fs::path server_file(const fs::path& folder) { return folder / "server.txt"; }
fs::path initialized_storage(const fs::path& folder) { return folder / "initialized" / "db"; }
fs::path keeper_pid_file(const fs::path& folder) { return folder / "keeper.pid"; }
constexpr const char* kFixtureTemplate = "migrated";

std::optional<fs::path> fixture_folder() {
    const char* folder = std::getenv(kServerFolderVariable);
    if (folder == nullptr || *folder == '\0') return std::nullopt;
    return fs::path(folder);
}

// The running server as the fixture describes it: socket folder and pid, one a line.
struct FixtureServer {
    fs::path socket_dir;
    pid_t pid = -1;
};

FixtureServer read_fixture(const fs::path& folder) {
    std::ifstream in(server_file(folder));
    FixtureServer server;
    std::string socket_dir;
    if (!std::getline(in, socket_dir) || !(in >> server.pid) || server.pid <= 0)
        panic(fmt::format("{} names no running database server: is the ctest fixture db_server started?",
                          server_file(folder).string()));
    server.socket_dir = socket_dir;
    return server;
}

// The workspace database as the worker leaves it after its first open.
void migrate(EngineHost& host, const std::string& database) {
    auto conn = MUST(host.connect(database));
    MUST(prepare_workspace_database(*conn));
    MUST(db_migrations_run(*conn));
    MUST(grant_reader_access(*conn));
    MUST(conn->close());
}

// A cluster whose workspace database is migrated, cleanly stopped, in `storage_dir`.
void initialize_cluster(const fs::path& storage_dir) {
    auto host = MUST(EngineHost::start(storage_dir));
    migrate(*host, kWorkspaceDatabase);
    MUST(host->stop());
}

// Starts a host from a thread parked for the life of the process. The server's parent-death signal
// fires when the thread that started it ends, not the process: a worker thread that happened to ask
// first would take the server down with it at its shutdown.
std::unique_ptr<EngineHost> start_from_parked_thread(const fs::path& storage_dir) {
    std::promise<std::unique_ptr<EngineHost>> made;
    auto ready = made.get_future();
    std::thread([&made, storage_dir] {
        ::pthread_setname_np(::pthread_self(), "db-test-server"); // not the name of the thread that asked
        made.set_value(MUST(EngineHost::start(storage_dir)));
        for (;;) ::pause();
    }).detach();
    return ready.get();
}

} // namespace

SharedServer::~SharedServer() {
    if (dir_ && host_ && host_->server_pid() > 0) ::kill(host_->server_pid(), SIGQUIT);
    host_.reset();
}

SharedServer& shared_server() {
    static SharedServer* server = [] {
        auto* s = new SharedServer();
        if (auto folder = fixture_folder()) {
            const auto running = read_fixture(*folder);
            s->host_ = EngineHost::attach(server_storage(*folder), running.socket_dir, running.pid, kWorkspaceDatabase);
        } else {
            s->dir_.emplace();
            s->host_ = start_from_parked_thread(s->dir_->path() / "db");
        }
        std::atexit([] { delete server; });
        return s;
    }();
    return *server;
}

namespace {
// The databases this process made on the run's server (the fixture's), so that the run's disk
// holds only the databases of the tests in progress. Each is kept for the test suite that made it
// (a suite's own setup may make one for all its cases) and dropped, by a thread of its own, once
// that suite ends while the run goes on; those made outside a suite wait for the process's exit.
// A drop removes the database's files one by one (hundreds of them): serially at exit, a whole run
// would wait minutes. Process-wide, as the process is what ends; a forked child drops nothing.
struct OwnDatabases {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<const void*, std::vector<std::string>> made; // by suite; nullptr: made outside one
    std::deque<std::string> to_drop;
    std::vector<std::thread> droppers;
    bool exiting = false;
    pid_t owner = ::getpid();
};
OwnDatabases& own_databases() {
    static auto* databases = new OwnDatabases();
    return *databases;
}

const void* current_suite() {
    return ::testing::UnitTest::GetInstance()->current_test_suite();
}

// Drops what is queued over one admin connection until the queue is empty at exit.
void drop_queued() {
    auto& own = own_databases();
    std::unique_ptr<PgConnection> admin;
    for (;;) {
        std::string name;
        {
            std::unique_lock lock(own.mutex);
            own.changed.wait(lock, [&] { return own.exiting || !own.to_drop.empty(); });
            if (own.to_drop.empty()) break;
            name = std::move(own.to_drop.front());
            own.to_drop.pop_front();
        }
        Result<> dropped = {};
        if (!admin) {
            if (auto connected = shared_server().host().connect("postgres")) admin = std::move(*connected);
            else dropped = fail(connected.error());
        }
        if (admin) dropped = admin->exec_script(fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE)", quote_identifier(name)));
        if (!dropped) {
            std::fprintf(stderr, "could not drop the test database %s: %s\n", name.c_str(), dropped.error().message().c_str());
            admin.reset(); // a broken connection is made anew for the next one
        }
    }
    if (admin) (void)admin->close();
}

// The threads that drop while the run goes on, and at its exit, each with its connection.
constexpr std::size_t kRunDroppers = 2;
constexpr std::size_t kExitDroppers = 4;

// Queues the databases of `scope` (all of them when null and `all`); the lock is held.
void queue_drops(OwnDatabases& own, const void* scope, bool all) {
    for (auto it = own.made.begin(); it != own.made.end();) {
        if (all || it->first == scope) {
            for (auto& name : it->second) own.to_drop.push_back(std::move(name));
            it = own.made.erase(it);
        } else {
            ++it;
        }
    }
    // Two at once keep up with a run better than one: a drop waits on the disk for most of its time.
    while (own.droppers.size() < std::min(kRunDroppers, own.to_drop.size())) own.droppers.emplace_back(drop_queued);
    own.changed.notify_all();
}

void drop_own_databases() {
    auto& own = own_databases();
    if (::getpid() != own.owner) return;
    std::vector<std::thread> droppers;
    {
        std::lock_guard lock(own.mutex);
        queue_drops(own, nullptr, true);
        own.exiting = true;
        while (own.droppers.size() < std::min(kExitDroppers, own.to_drop.size() + own.droppers.size()))
            own.droppers.emplace_back(drop_queued);
        own.changed.notify_all();
        droppers = std::move(own.droppers);
    }
    for (auto& dropper : droppers) dropper.join();
}

// Hands a suite's databases to the dropper when the suite ends (after its own teardown).
class SuiteEndDrops : public ::testing::EmptyTestEventListener {
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override {
        auto& own = own_databases();
        if (::getpid() != own.owner) return;
        std::lock_guard lock(own.mutex);
        if (!own.exiting) queue_drops(own, &suite, false);
    }
};
[[maybe_unused]] const bool suite_end_drops_listening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SuiteEndDrops());
    return true;
}();

std::string next_name() {
    static std::atomic<int> counter{0};
    std::string name = fmt::format("t{}_{}", getpid(), counter++);
    if (fixture_folder()) {
        auto& own = own_databases();
        const void* scope = current_suite();
        std::lock_guard lock(own.mutex);
        // Registered after the server's own exit handler, so it runs before that one.
        static std::once_flag registered;
        if (own.owner == ::getpid()) std::call_once(registered, [] { std::atexit(drop_own_databases); });
        own.made[scope].push_back(name);
    }
    return name;
}
} // namespace

std::unique_ptr<PgConnection> fresh_database(std::string* name_out) {
    auto& host = shared_server().host();
    const std::string name = next_name();
    MUST(host.ensure_database(name));
    if (name_out) *name_out = name;
    return MUST(host.connect(name));
}

void seed_initialized_cluster(const fs::path& storage_dir) {
    static TempDir* own = nullptr;
    static const fs::path initialized = [] {
        if (auto folder = fixture_folder()) return initialized_storage(*folder);
        own = new TempDir();
        initialize_cluster(own->path() / "db");
        std::atexit([] { delete own; });
        return own->path() / "db";
    }();
    fs::create_directories(storage_dir);
    // cp keeps the owner and modes that the server insists on.
    MUST(process::run(process::Launch{.program = "/usr/bin/cp",
                                      .args = {"-a", (initialized / "cluster").string(), (storage_dir / "cluster").string()},
                                      .env = {"LC_ALL=C"},
                                      .run_as = {},
                                      .output = std::nullopt},
                      std::chrono::seconds(60)));
}

namespace {
// The database every migrated copy starts from: the fixture's, else one of this process.
const std::string& migrated_template() {
    static const std::string name = [] {
        if (fixture_folder()) return std::string(kFixtureTemplate);
        auto& host = shared_server().host();
        std::string own = fmt::format("migrated_{}", getpid());
        MUST(host.ensure_database(own));
        migrate(host, own);
        return own;
    }();
    return name;
}

Result<std::unique_ptr<EngineHost>> shared_host_for(const fs::path& storage_dir, const std::string& template_db) {
    static std::mutex mutex;
    static std::map<fs::path, std::string> databases;
    auto& host = shared_server().host();
    std::string name;
    {
        std::lock_guard lock(mutex);
        auto [it, added] = databases.emplace(storage_dir, next_name());
        name = it->second;
    }
    TRY(host.ensure_database(name, template_db));
    return EngineHost::borrow(host, name);
}
} // namespace

Result<std::unique_ptr<EngineHost>> shared_server_host_for(const fs::path& storage_dir) {
    return shared_host_for(storage_dir, {});
}

Result<std::unique_ptr<EngineHost>> shared_server_migrated_host_for(const fs::path& storage_dir) {
    return shared_host_for(storage_dir, migrated_template());
}

std::unique_ptr<PgConnection> fresh_migrated_database(std::string* name_out) {
    auto& host = shared_server().host();
    const std::string& template_name = migrated_template();
    const std::string name = next_name();
    MUST(host.ensure_database(name, template_name));
    if (name_out) *name_out = name;
    return MUST(host.connect(name));
}

// ---- the fixture's program ----

namespace {

// Removes the fixture's folder, which holds every database of the run (gigabytes): it is renamed
// aside at once and removed by a process of its own, so that the run does not wait for the disk.
void remove_fixture_folder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) return;
    const fs::path aside = folder.string() + ".removed-" + std::to_string(::getpid());
    fs::rename(folder, aside, ec);
    if (ec || !process::spawn(process::Launch{.program = "/usr/bin/rm",
                                              .args = {"-rf", "--", aside.string()},
                                              .env = {"LC_ALL=C"},
                                              .run_as = {},
                                              .output = std::nullopt})) {
        fs::remove_all(ec ? folder : aside, ec);
    }
}

// Ends the process that keeps the fixture's server in `folder`, if one does, and the folder.
bool stop_fixture(const fs::path& folder) {
    pid_t keeper = -1;
    if (std::ifstream in(keeper_pid_file(folder)); in >> keeper && keeper > 0 && process::alive(keeper)) {
        ::kill(keeper, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (process::alive(keeper) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
        if (process::alive(keeper)) {
            std::fprintf(stderr, "the database server keeper %d did not end\n", keeper);
            return false;
        }
    }
    remove_fixture_folder(folder);
    return true;
}

// The background process: starts the server and what the tests copy, reports on `ready`, and keeps
// the server until SIGTERM, or until `run` (the ctest that started the fixture) is gone without
// running the cleanup, e.g. when interrupted. The signals are blocked before any thread starts, so
// sigtimedwait has them.
[[noreturn]] void keep_server(const fs::path& folder, int ready, pid_t run) {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    // The cluster to copy is made beside the server: each is mostly initdb and the migrations.
    std::thread copied([&folder] { initialize_cluster(initialized_storage(folder)); });
    auto host = MUST(EngineHost::start(server_storage(folder)));
    MUST(host->ensure_database(kFixtureTemplate));
    migrate(*host, kFixtureTemplate);
    copied.join();
    {
        const fs::path partial = server_file(folder).string() + ".partial";
        std::ofstream out(partial);
        out << host->socket_dir().string() << "\n" << host->server_pid() << "\n";
        out.close();
        fs::rename(partial, server_file(folder));
    }
    (void)!::write(ready, "ok", 2);
    ::close(ready);

    const timespec poll_interval{.tv_sec = 1, .tv_nsec = 0};
    while (sigtimedwait(&ending, nullptr, &poll_interval) < 0 && process::alive(run)) {
    }
    // The data is thrown away: an immediate shutdown, without the final checkpoint.
    ::kill(host->server_pid(), SIGQUIT);
    host.reset();
    remove_fixture_folder(folder);
    std::_Exit(0);
}

int start_fixture(const fs::path& folder) {
    if (!stop_fixture(folder)) return 1; // a server left by an earlier run
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return 1;
    const fs::path log = folder / "keeper.log";
    const pid_t run = ::getppid();
    const pid_t keeper = ::fork();
    if (keeper < 0) return 1;
    if (keeper == 0) {
        ::close(pipe_fds[0]);
        ::setsid();
        // Nothing of CTest's output pipes stays open here: CTest waits for them to close.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        keep_server(folder, pipe_fds[1], run);
    }
    ::close(pipe_fds[1]);
    std::ofstream(keeper_pid_file(folder)) << keeper << "\n";
    char answer[2] = {};
    const bool ready = ::read(pipe_fds[0], answer, sizeof answer) == 2;
    ::close(pipe_fds[0]);
    if (!ready) {
        std::ifstream in(log);
        std::fprintf(stderr, "the database server did not start:\n%s\n",
                     std::string(std::istreambuf_iterator<char>(in), {}).c_str());
        stop_fixture(folder);
        return 1;
    }
    std::printf("database server ready in %s\n", folder.c_str());
    return 0;
}

} // namespace

std::optional<FixtureProcesses> fixture_processes(const fs::path& folder) {
    FixtureProcesses found;
    std::ifstream keeper(keeper_pid_file(folder));
    std::ifstream server(server_file(folder));
    std::string socket_dir;
    if (!(keeper >> found.keeper) || !std::getline(server, socket_dir) || !(server >> found.server)) return std::nullopt;
    found.socket_dir = socket_dir;
    return found;
}

int run_server_fixture(int argc, char** argv) {
    const std::string_view command = argc == 3 ? argv[1] : "";
    if (command == "start") return start_fixture(argv[2]);
    if (command == "stop") return stop_fixture(argv[2]) ? 0 : 1;
    std::fprintf(stderr, "usage: %s start|stop <folder>\n", argc > 0 ? argv[0] : "db_test_server");
    return 2;
}

} // namespace merivane::db::test
