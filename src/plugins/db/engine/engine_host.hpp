#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "plugins/db/engine/child_process.hpp"
#include "plugins/db/engine/pg_connection.hpp"
#include "support/result.hpp"

namespace merivane::db {

// The runtime folder where the server account can read it: the given one when the account can
// reach it, otherwise a copy in /var/tmp (a build folder under a private home, for one).
Result<std::filesystem::path> runtime_readable_by(const std::filesystem::path& runtime, const RunAs& run_as);

// Names the host gives the cluster's roles and the workspace database.
inline constexpr const char* kOwnerRole = "merivane";
inline constexpr const char* kReaderRole = "merivane_reader";
inline constexpr const char* kWorkspaceDatabase = "merivane";

// The private PostgreSQL server of one storage directory, run as a child process from the runtime
// folder that the build assembles. The cluster lives in "<storage>/cluster"; the server listens
// only on a Unix socket in a private folder (no TCP). Under root the server runs as the
// unprivileged "postgres" account. A server left behind by a crashed program is stopped before a
// new one starts, so there is never a second server on the same data.
//
// Owned by one thread; `stop` (or the destructor) shuts the server down in order.
class EngineHost {
public:
    static Result<std::unique_ptr<EngineHost>> start(const std::filesystem::path& storage_dir);
    ~EngineHost();
    EngineHost(const EngineHost&) = delete;
    EngineHost& operator=(const EngineHost&) = delete;

    // Connection parameters for `database` as `role`.
    PgEndpoint endpoint(std::string database, std::string role = kOwnerRole) const;
    Result<std::unique_ptr<PgConnection>> connect(const std::string& database, const std::string& role = kOwnerRole) const;
    // Creates the database when it does not exist, owned by the owner role, optionally from a template.
    Result<> ensure_database(const std::string& database, const std::string& template_db = {}) const;
    Result<> drop_database(const std::string& database) const;

    // Fast shutdown; waits for the server to end. Idempotent.
    Result<> stop();

    pid_t server_pid() const { return server_pid_; }
    const std::filesystem::path& cluster_dir() const { return cluster_dir_; }
    const std::filesystem::path& socket_dir() const { return socket_dir_; }
    // Whether this start ran initdb.
    bool initialized_cluster() const { return initialized_; }

    // Where the runtime folder is: "pgruntime" beside the executable, else the build's folder.
    static std::filesystem::path runtime_dir();

private:
    EngineHost() = default;
    Result<> prepare_account();
    Result<> init_cluster();
    Result<> stop_leftover_server();
    Result<> start_server();
    Result<> bootstrap_roles();

    std::filesystem::path storage_dir_;
    std::filesystem::path cluster_dir_;
    std::filesystem::path socket_dir_;
    std::filesystem::path bin_dir_;
    RunAs run_as_;
    pid_t server_pid_ = -1;
    bool initialized_ = false;
};

} // namespace merivane::db
