#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"
#include "commands/ports/port_members.hpp"

namespace merivane::framework {
class AppHandle;
}

namespace merivane::commands::ports {

// Change notifications of the database; at most one is pending however many came.
class DatabaseChangeWake {
public:
    virtual ~DatabaseChangeWake() = default;
    // Takes the pending notification, waiting up to `timeout` for one.
    virtual bool wait(std::chrono::milliseconds timeout) = 0;
    virtual bool try_take() = 0;
};

// Provided by the database area: what cloud folder sync reads of the user's contexts.
struct CloudSyncDatabase {
    static constexpr std::string_view port_name = "CloudSyncDatabase";
    // The user's contexts, one object {"id": text, "active": bool} each; fails when the database
    // is unavailable.
    std::function<Result<std::vector<Json>>(const framework::AppHandle& app, const std::string& user_id)> context_inventory;
    // A new subscription to the database's changes; dropping it ends it.
    std::function<std::unique_ptr<DatabaseChangeWake>(const framework::AppHandle& app)> subscribe_changes;
};
MERIVANE_PORT_MEMBERS(CloudSyncDatabase, context_inventory, subscribe_changes)

} // namespace merivane::commands::ports
