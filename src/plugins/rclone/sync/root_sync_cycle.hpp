#pragma once

#include <string>
#include <string_view>

#include "plugins/rclone/cancel_signal.hpp"
#include "plugins/rclone/client/rc_client.hpp"
#include "plugins/rclone/connection/rclone_connection.hpp"
#include "plugins/rclone/rclone_state.hpp"
#include "plugins/rclone/sync/root/bisync_request.hpp"
#include "plugins/rclone/sync/root/sync_root.hpp"
#include "support/json/uuid.hpp"
#include "support/result.hpp"

// One unit of sync work for one context's root: open its state, then bootstrap it (compare both
// trees, lay the access marker on both sides, resync, verify, record) or synchronise it (check
// the markers, bisync, apply a change of the filter rules through a backed-up resync). Blocking:
// runs on the scheduler's thread, one RC call at a time.
namespace merivane::rclone::sync {

struct RootCycleInputs {
    RcloneState& state;                 // exiting flag, session check, data folder, remote definitions
    const SyncCredentials& credentials; // the scheduler's snapshot
    const std::string& user_id;
    const RcloneConnection& connection;
    wire::Uuid context_id;
    const RcClient& client;             // the job process's daemon
    CancelSlot& cancel;                 // the root job's cancellation
};

// Success includes every quiet stop (cancelled, session gone). Errors marked retryable or
// unclean (see rc_client.hpp) tell the scheduler to retry; any other error needs the user.
Result<> run_root_sync_cycle(const RootCycleInputs& inputs);

// A completed bisync (true) or one stopped by the cancellation (false).
Result<bool> run_bisync(const RcClient& client, const SyncRoot& root, const BisyncRequest& request, CancelSlot& cancel);

// Both listings hold the marker as a file and bisync's listings and digest are in place.
Result<> verify_bootstrap(const RcClient& client, const SyncRoot& root, const wire::JsonValue& local_fs,
                          const wire::JsonValue& remote_root_fs, CancelSlot& cancel);

// Whether `version` ("v1.66.0", "v1.60.1-DEV") is at least major.minor.patch; false when unreadable.
bool rclone_version_at_least(std::string_view version, int major, int minor, int patch);

} // namespace merivane::rclone::sync
