#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "plugins/db/engine/pg_connection.hpp"
#include "support/process.hpp"
#include "support/result.hpp"

namespace merivane::db {

using process::RunAs;

// The failure of a start on a storage directory whose server another running program owns.
inline constexpr const char* kFolderInUse = "the database folder is in use by another running program";

// The runtime folder where the server account can read it: the given one when the account can
// reach it (a build folder under a private home cannot be), otherwise a copy in /var/tmp. The copy
// under the shared name is used only when it and all in it are this account's and closed to
// others; else a fresh copy in a private folder of its own.
Result<std::filesystem::path> runtime_readable_by(const std::filesystem::path& runtime, const RunAs& run_as);

// Names the host gives the cluster's roles and the workspace database. The owner role is the
// cluster's superuser (it runs migrations); the writer role, no superuser, runs the worker's
// statements; the reader role runs read-only statements from outside the program.
inline constexpr const char* kOwnerRole = "merivane";
inline constexpr const char* kWriterRole = "merivane_writer";
inline constexpr const char* kReaderRole = "merivane_reader";
inline constexpr const char* kWorkspaceDatabase = "merivane";

// Prefix of a runtime copy made for one host alone in /var/tmp; the host removes it when it stops.
inline constexpr const char* kPrivateRuntimePrefix = "merivane-pgruntime-private-";

// Prefix of the server's socket folders in the temporary folder.
inline constexpr const char* kSocketFolderPrefix = "merivane-pg-";

// The private PostgreSQL server of one storage directory, run as a child process from the runtime
// folder that the build assembles. The cluster lives in "<storage>/cluster"; the server listens
// only on a Unix socket in a private folder (no TCP). Under root the server runs as the
// unprivileged "postgres" account.
//
// A host holds an exclusive lock on "<storage>/host.lock" for its lifetime, so a second host on the
// same storage directory (in this process or another) fails with `kFolderInUse` and touches
// nothing. Holding the lock proves that the program which started any server still running on the
// cluster has ended; such a leftover is stopped only when it provably serves this cluster (its
// working folder is in the storage directory and it runs as the server account).
//
// The storage directory is 0700 and belongs to the server account; the logs in it are 0600. At
// start, socket folders of ours in the temporary folder whose server is gone are removed.
//
// A reaper thread waits for the server from the moment it starts, so a server that ends is reaped
// at once; `on_server_exit` hears of an end that `stop` did not cause, and `restart` starts the
// server again (from the owner thread, which its parent-death signal follows).
//
// Owned by one thread, the one that started it (checked where the server is started or its
// connection handed out); `stop` (or the destructor) shuts the server down in order.
class EngineHost {
public:
    static Result<std::unique_ptr<EngineHost>> start(const std::filesystem::path& storage_dir);
    // A host over the running server of `server` whose workspace database is `database` (which
    // must exist). It neither owns nor stops the server: for tests that share one server.
    static std::unique_ptr<EngineHost> borrow(const EngineHost& server, std::string database);
    // The same over a server that another process runs: its storage folder, socket folder and pid.
    static std::unique_ptr<EngineHost> attach(const std::filesystem::path& storage_dir,
                                              const std::filesystem::path& socket_dir, pid_t server_pid,
                                              std::string database);
    ~EngineHost();
    EngineHost(const EngineHost&) = delete;
    EngineHost& operator=(const EngineHost&) = delete;

    // Connection parameters for `database` as `role`.
    PgEndpoint endpoint(std::string database, std::string role = kOwnerRole) const;
    Result<std::unique_ptr<PgConnection>> connect(const std::string& database, const std::string& role = kOwnerRole) const;
    // The owner's connection to the workspace database: the one the start opened, on the first
    // call, otherwise a new one.
    Result<std::unique_ptr<PgConnection>> take_workspace_connection();
    // Creates the database when it does not exist, owned by the owner role, optionally from a template.
    Result<> ensure_database(const std::string& database, const std::string& template_db = {}) const;
    Result<> drop_database(const std::string& database) const;

    // Fast shutdown; waits for the server to end. Idempotent.
    Result<> stop();

    // Called on the reaper thread when the server ends without `stop`; replaces an earlier one.
    // Borrowed hosts never call it.
    void on_server_exit(std::function<void()> callback);
    // The wait status of a server that ended without `stop` (also one that ended during a start);
    // none while it runs.
    std::optional<int> server_exit_status() const;
    // Whether the server was started (or borrowed) and has not ended or been stopped.
    bool server_running() const;
    // Starts the server again when it does not run: what is left of the old one (backends, pid file,
    // socket folder) is cleared first, then the server starts in a new socket folder. Only a host
    // that owns its server.
    Result<> restart();
    // The line of the server's log that says why its latest start failed or its server ended: the
    // last FATAL or PANIC line that server wrote, else its last line.
    std::string failure_log_line() const;

    pid_t server_pid() const { return server_pid_; }
    // The database of the workspace: kWorkspaceDatabase unless borrowed.
    const std::string& workspace_database() const { return workspace_database_; }
    const std::filesystem::path& cluster_dir() const { return cluster_dir_; }
    const std::filesystem::path& socket_dir() const { return socket_dir_; }
    // Whether this start ran initdb.
    bool initialized_cluster() const { return initialized_; }

    // Where the runtime folder is: "pgruntime" beside the executable, else the build's folder.
    static std::filesystem::path runtime_dir();

private:
    struct ServerWatch;
    EngineHost() = default;
    void remove_stale_socket_folders() const;
    Result<> make_socket_folder();
    Result<> prepare_account();
    Result<> init_cluster();
    Result<> lock_storage();
    Result<> stop_leftover_server();
    Result<> start_server();
    Result<> bootstrap_roles();

    std::filesystem::path storage_dir_;
    std::filesystem::path cluster_dir_;
    std::filesystem::path socket_dir_;
    std::filesystem::path bin_dir_;
    std::filesystem::path private_runtime_; // a copy of the runtime only this host uses, or empty
    std::filesystem::path socket_base_;
    std::uint64_t log_start_ = 0; // where the output of the latest start begins in the server's log
    RunAs run_as_;
    int lock_fd_ = -1;
    pid_t server_pid_ = -1;
    bool initialized_ = false;
    bool owns_server_ = true;
    std::string workspace_database_ = kWorkspaceDatabase;
    std::shared_ptr<ServerWatch> watch_; // of the last server started
    std::jthread reaper_;                // waits for that server's exit
    std::function<void()> on_exit_;
    std::unique_ptr<PgConnection> owner_connection_; // opened by the start, until taken
    ThreadChecker owner_thread_;                     // bound by `start`
};

} // namespace merivane::db
