#pragma once

#include "framework/app_handle.hpp"
#include "plugins/rclone/sync/scheduler/scheduler_services.hpp"

namespace merivane::app {

// The database's read-only queries and change notifications for the sync scheduler.
rclone::sync::SchedulerServices rclone_sync_services(const framework::AppHandle& app);

} // namespace merivane::app
