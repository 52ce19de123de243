#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

// What the sync scheduler takes from the database: its read-only queries and its change
// notifications. Start-up fills it from the database plugin; tests give the private database.
namespace merivane::rclone::sync {

// Change notifications of the user's contexts; at most one is pending however many came.
class DbChangeWake {
public:
    virtual ~DbChangeWake() = default;
    // Takes the pending notification, waiting up to `timeout` for one.
    virtual bool wait(std::chrono::milliseconds timeout) = 0;
    virtual bool try_take() = 0;
};

struct SchedulerServices {
    // Rows of a read-only query, one JSON object per row; fails when the database is unavailable.
    std::function<Result<std::vector<Json>>(std::string sql, std::vector<Json> params)> readonly_query;
    // A new subscription; dropping it ends it.
    std::function<std::unique_ptr<DbChangeWake>()> subscribe_changes;
};

} // namespace merivane::rclone::sync
