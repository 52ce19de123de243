#include "db_test_server.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "plugins/db/engine/workspace_setup.hpp"
#include "plugins/db/migrations/migration_runner.hpp"
#include "support/process.hpp"
#include "support/result.hpp"

namespace merivane::db::test {
namespace fs = std::filesystem;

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

SharedServer::~SharedServer() {
    if (host_ && host_->server_pid() > 0) ::kill(host_->server_pid(), SIGQUIT);
    host_.reset();
}

SharedServer& shared_server() {
    // The server's parent-death signal fires when the thread that started it ends, not the
    // process: a worker thread that happened to ask first would take the server down with it at
    // its shutdown. So it is started from a thread parked for the life of the test process.
    static SharedServer* server = [] {
        std::promise<SharedServer*> made;
        auto ready = made.get_future();
        std::thread([&made] {
            ::pthread_setname_np(::pthread_self(), "db-test-server"); // not the name of the thread that asked
            auto* s = new SharedServer();
            s->host_ = MUST(EngineHost::start(s->dir_.path() / "db"));
            made.set_value(s);
            for (;;) ::pause();
        }).detach();
        auto* s = ready.get();
        std::atexit([] { delete server; });
        return s;
    }();
    return *server;
}

namespace {
std::string next_name() {
    static std::atomic<int> counter{0};
    return fmt::format("t{}_{}", getpid(), counter++);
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
    static TempDir* initialized = [] {
        auto* dir = new TempDir();
        auto host = MUST(EngineHost::start(dir->path() / "db"));
        {
            // The workspace database as the worker leaves it after its first open.
            auto conn = MUST(host->connect(kWorkspaceDatabase));
            MUST(prepare_workspace_database(*conn));
            MUST(db_migrations_run(*conn));
            MUST(grant_reader_access(*conn));
        }
        MUST(host->stop());
        std::atexit([] { delete initialized; });
        return dir;
    }();
    fs::create_directories(storage_dir);
    // cp keeps the owner and modes that the server insists on.
    MUST(process::run(process::Launch{.program = "/usr/bin/cp",
                                      .args = {"-a", (initialized->path() / "db" / "cluster").string(), (storage_dir / "cluster").string()},
                                      .env = {"LC_ALL=C"},
                                      .run_as = {},
                                      .output = std::nullopt},
                      std::chrono::seconds(60)));
}

Result<std::unique_ptr<EngineHost>> shared_server_host_for(const fs::path& storage_dir) {
    static std::mutex mutex;
    static std::map<fs::path, std::string> databases;
    auto& host = shared_server().host();
    std::string name;
    {
        std::lock_guard lock(mutex);
        auto [it, added] = databases.emplace(storage_dir, next_name());
        name = it->second;
    }
    TRY(host.ensure_database(name));
    return EngineHost::borrow(host, name);
}

std::unique_ptr<PgConnection> fresh_migrated_database(std::string* name_out) {
    auto& host = shared_server().host();
    static const std::string template_name = [&] {
        const std::string name = fmt::format("migrated_{}", getpid());
        MUST(host.ensure_database(name));
        auto conn = MUST(host.connect(name));
        MUST(prepare_workspace_database(*conn));
        MUST(db_migrations_run(*conn));
        MUST(grant_reader_access(*conn));
        MUST(conn->close());
        return name;
    }();
    const std::string name = next_name();
    MUST(host.ensure_database(name, template_name));
    if (name_out) *name_out = name;
    return MUST(host.connect(name));
}

} // namespace merivane::db::test
