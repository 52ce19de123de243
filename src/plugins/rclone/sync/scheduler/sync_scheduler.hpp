#pragma once

#include <string>

#include "plugins/rclone/cancel_signal.hpp"
#include "plugins/rclone/rclone_state.hpp"
#include "plugins/rclone/sync/scheduler/root_job_registry.hpp"
#include "plugins/rclone/sync/scheduler/scheduler_services.hpp"

// The sync scheduler of one signed-in session: configures the remote through the user's daemon,
// then keeps one root per context of the user and runs one root sync cycle at a time, the active
// context's first. Runs on a thread of its own (every step blocks) until its shutdown signal, the
// program's exit or a change of the session; nothing restarts it.
namespace merivane::rclone::sync {

// Pacing; the defaults are the production values, tests shorten the configuration delays.
struct SchedulerTimings {
    std::chrono::milliseconds probe_timeout{15000};
    std::chrono::milliseconds probe_poll{1000};
    std::chrono::milliseconds stop_deadline{5000};
    std::chrono::milliseconds inventory_retry{5000};
    // How often a wait looks at the shutdown signal while it waits on database notifications.
    std::chrono::milliseconds wake_slice{50};
};

void run_sync_scheduler(std::shared_ptr<RcloneState> state, SchedulerServices services, std::string owner_user_id,
                        SyncCredentials credentials, CancelSlot shutdown, SchedulerTimings timings = {});

// The registry of `state`, made on first use.
std::shared_ptr<RootJobRegistry> root_job_registry(RcloneState& state);

} // namespace merivane::rclone::sync
