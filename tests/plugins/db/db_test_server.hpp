#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "plugins/db/engine/engine_host.hpp"

namespace merivane::db::test {

// A temporary folder that the server account can enter; removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The server of the whole test run: CTest's fixture "db_server" starts it and passes its folder in
// this variable (see run_server_fixture). A test process without it starts a server of its own.
inline constexpr const char* kServerFolderVariable = "MERIVANE_TEST_DB_SERVER";

// The shared server: the test run's when the fixture's folder is given, else one private server per
// test process, started on first use through the program's own host.
class SharedServer {
public:
    EngineHost& host() { return *host_; }
    // Its data is thrown away: an immediate shutdown, without the final checkpoint. The test run's
    // server is left running.
    ~SharedServer();

private:
    friend SharedServer& shared_server();
    std::optional<TempDir> dir_;
    std::unique_ptr<EngineHost> host_;
};

SharedServer& shared_server();

// A host over the shared server for the worker of `storage_dir`: its workspace database is created
// empty on the first open of that folder and is the same one for later opens.
Result<std::unique_ptr<EngineHost>> shared_server_host_for(const std::filesystem::path& storage_dir);
// The same with the workspace database copied, on that first open, from one migrated as the
// worker's first open leaves it: the worker opens it without migrating.
Result<std::unique_ptr<EngineHost>> shared_server_migrated_host_for(const std::filesystem::path& storage_dir);

// Gives `storage_dir` a copy of a cluster initialized once per test run, with the workspace
// database migrated, cleanly stopped: a private host starts there without initdb and a worker
// opens it without migrating.
void seed_initialized_cluster(const std::filesystem::path& storage_dir);

// A new, empty database on the shared server, connected as the owner role.
std::unique_ptr<PgConnection> fresh_database(std::string* name_out = nullptr);
// A new database copied from one that holds every migration, connected as the owner role.
std::unique_ptr<PgConnection> fresh_migrated_database(std::string* name_out = nullptr);

// The fixture's program: "start <folder>" starts the run's server in `folder` from a process that
// stays in the background, with the migrated template database and an initialized cluster to copy,
// and returns once they are ready; "stop <folder>" ends that process, its server and the folder.
int run_server_fixture(int argc, char** argv);

// The processes of the fixture's server in `folder`: the one that keeps it and the server itself;
// nullopt when the folder names none.
struct FixtureProcesses {
    pid_t keeper = -1;
    pid_t server = -1;
    std::filesystem::path socket_dir;
};
std::optional<FixtureProcesses> fixture_processes(const std::filesystem::path& folder);

} // namespace merivane::db::test
