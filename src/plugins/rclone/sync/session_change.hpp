#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "plugins/rclone/rclone_state.hpp"
#include "plugins/rclone/sync/scheduler/scheduler_services.hpp"
#include "plugins/rclone/sync/scheduler/sync_scheduler.hpp"
#include "types/auth/auth_records.hpp"

// The entry of cloud folder sync: after every sign-in session change, keep, start, replace or
// stop the user's daemon, replace the sync scheduler, and start a new one for a running daemon of
// the user. Blocking (it starts and stops daemons): the sign-in side effects wait for it on a
// blocking-pool thread.
namespace merivane::rclone::sync {

// Starts a scheduler on a thread its owner joins: the area's threads, or the test's.
using SchedulerLauncher = std::function<void(std::function<void()> run)>;

struct SessionChangeOptions {
    SchedulerTimings timings;
    SchedulerLauncher launch; // empty: no scheduler starts (logged)
};

// Whether this build enters the session-change handling (the cloud-sync build switch).
bool cloud_sync_enabled();

// The handling itself, whatever the build switch says.
void apply_rclone_session_change_enabled(const std::shared_ptr<RcloneState>& state, const SchedulerServices& services,
                                         const types::AuthSession& session, const SessionChangeOptions& options = {});

// Returns at once when the build switch is off.
void apply_rclone_session_change(const std::shared_ptr<RcloneState>& state, const SchedulerServices& services,
                                 const types::AuthSession& session, const SessionChangeOptions& options);

// Logs "[rclone] starting process", starts a daemon for `user_id` and puts it in the slot (held
// by the caller); during the exit the new daemon is stopped at once.
void start_rclone_for_user(RcloneState& state, const std::string& user_id, std::unique_ptr<RcloneProcess>& slot);

} // namespace merivane::rclone::sync
