#pragma once

#include <filesystem>
#include <memory>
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

// One private server per test binary, started on first use through the program's own host.
class SharedServer {
public:
    EngineHost& host() { return *host_; }

private:
    friend SharedServer& shared_server();
    TempDir dir_;
    std::unique_ptr<EngineHost> host_;
};

SharedServer& shared_server();

// A new, empty database on the shared server, connected as the owner role.
std::unique_ptr<PgConnection> fresh_database(std::string* name_out = nullptr);
// A new database copied from one that holds every migration, connected as the owner role.
std::unique_ptr<PgConnection> fresh_migrated_database(std::string* name_out = nullptr);

} // namespace merivane::db::test
