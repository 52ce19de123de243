#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/ports/cloud_sync_ports.hpp"
#include "commands/ports/port_members.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

// What the sync scheduler takes from the database: the user's contexts and the change
// notifications. Its install fills it from the database's port; tests give the private database.
namespace merivane::rclone::sync {

// Change notifications of the user's contexts; at most one is pending however many came.
using DbChangeWake = commands::ports::DatabaseChangeWake;

struct SchedulerServices {
    static constexpr std::string_view host_name = "SchedulerServices";
    // The user's contexts, one object {"id", "active"} each; fails when the database is unavailable.
    std::function<Result<std::vector<Json>>(const std::string& user_id)> context_inventory;
    // A new subscription; dropping it ends it.
    std::function<std::unique_ptr<DbChangeWake>()> subscribe_changes;
};
MERIVANE_PORT_MEMBERS(SchedulerServices, context_inventory, subscribe_changes)

} // namespace merivane::rclone::sync
