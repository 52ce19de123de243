#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/app_handle.hpp"
#include "framework/async_mutex.hpp"
#include "support/task_threads.hpp"
#include "plugins/rclone/cancel_signal.hpp"
#include "plugins/rclone/client/rc_address.hpp"
#include "plugins/rclone/connection/rclone_connection.hpp"
#include "plugins/rclone/process/rclone_process.hpp"
#include "support/secret_text.hpp"
#include "support/result.hpp"

namespace merivane::rclone {

// The sign-in snapshot that sync work holds for one user: the access token, its owner and the
// sign-in generation when it was taken.
struct SyncCredentials {
    SecretText access_token;
    std::string user_id;
    std::uint64_t generation = 0;
};

// What cloud folder sync takes from the rest of the program; start-up fills it from sign-in and
// the directories, tests script it.
struct RcloneEnvironment {
    static constexpr std::string_view host_name = "RcloneEnvironment";
    RcloneProcessSettings process;
    ConnectionFetchSettings connection;
    RemoteConfigFn remote_config = rclone_remote_config;
    // The credentials of `user_id` for a backend call; nothing when the token must be refreshed
    // first. By default nothing: no sign-in.
    std::function<Result<std::optional<SyncCredentials>>(const std::string& user_id)> sync_credentials =
        [](const std::string&) -> Result<std::optional<SyncCredentials>> { return std::optional<SyncCredentials>(); };
    // Whether the snapshot still names the signed-in session of `user_id`. By default never.
    std::function<bool(const SyncCredentials& credentials, const std::string& user_id)> session_matches =
        [](const SyncCredentials&, const std::string&) { return false; };
};
MERIVANE_PORT_MEMBERS(RcloneEnvironment, process, connection, remote_config, sync_credentials, session_matches)

// The identity of one daemon as a caller took it from the slot.
struct RcloneInstance {
    SecretText rc_password;
    RcAddress rc_addr;
    pid_t pid = -1;
};

RcloneInstance rclone_instance_of(const RcloneProcess& process);
bool rclone_instance_matches(const RcloneProcess& process, const std::string& owner_user_id,
                             const RcloneInstance& instance);

struct RootJobRegistry;  // the scheduler's root-job slot and retired contexts

// The long-lived state of cloud folder sync, managed application state.
// Locks (the framework's AsyncMutex; blocking `lock()` from blocking-pool threads, `lock_async`
// elsewhere), in this order when nested: process, then scheduler_cancel. The configuration lock
// guards no data. `exiting` is set once and never cleared.
// Released at the very end: a daemon still in the slot is killed and reaped then.
class RcloneState {
public:
    explicit RcloneState(RcloneEnvironment environment);
    ~RcloneState();
    RcloneState(const RcloneState&) = delete;
    RcloneState& operator=(const RcloneState&) = delete;

    const RcloneEnvironment& environment() const { return environment_; }

    framework::AsyncMutex& process_lock() const { return *process_lock_; }
    // Guarded by process_lock.
    std::unique_ptr<RcloneProcess>& process() { return process_; }

    framework::AsyncMutex& configuration_lock() const { return *configuration_lock_; }

    framework::AsyncMutex& scheduler_cancel_lock() const { return *scheduler_cancel_lock_; }
    // Guarded by scheduler_cancel_lock.
    std::optional<CancelSender>& scheduler_cancel() { return scheduler_cancel_; }

    framework::AsyncMutex& root_jobs_lock() const { return *root_jobs_lock_; }
    // Guarded by root_jobs_lock; the scheduler creates it on first use.
    std::shared_ptr<RootJobRegistry>& root_jobs() { return root_jobs_; }

    bool exiting() const { return exiting_.load(std::memory_order_relaxed); }
    void set_exiting() { exiting_.store(true, std::memory_order_relaxed); }

private:
    RcloneEnvironment environment_;
    std::shared_ptr<framework::AsyncMutex> process_lock_ = framework::AsyncMutex::create();
    std::unique_ptr<RcloneProcess> process_;
    std::shared_ptr<framework::AsyncMutex> configuration_lock_ = framework::AsyncMutex::create();
    std::shared_ptr<framework::AsyncMutex> scheduler_cancel_lock_ = framework::AsyncMutex::create();
    std::optional<CancelSender> scheduler_cancel_;
    std::shared_ptr<framework::AsyncMutex> root_jobs_lock_ = framework::AsyncMutex::create();
    std::shared_ptr<RootJobRegistry> root_jobs_;
    std::atomic<bool> exiting_{false};
};

std::shared_ptr<RcloneState> rclone_state_new(RcloneEnvironment environment);

// The threads of the area's long work (the sync schedulers): state of the application, apart from
// RcloneState, which the work holds; the area's stop slot joins them.
struct RcloneThreads {
    TaskThreads tasks;
};

// The state of the application; a missing one is a broken invariant (panic).
RcloneState& rclone_state_of(const framework::AppHandle& app);

// The session is current for `owner` while the program is not exiting and the snapshot still
// matches the sign-in state.
bool session_is_current(const RcloneState& state, const SyncCredentials& credentials, const std::string& owner);

// The operations below block (they start and stop daemons): run them on a blocking-pool thread.

// Sends the unit signal to the current scheduler, if any.
void cancel_sync_scheduler(RcloneState& state);
// Takes the daemon out of the slot only when it is still this instance, and stops it.
void retire_rclone_after_probe_failure(RcloneState& state, const std::string& owner, const RcloneInstance& instance,
                                       const Error& probe_error);
// True while this instance is in the slot and runs; an exited one is taken out and released.
bool check_rclone_instance_alive(RcloneState& state, const std::string& owner, const RcloneInstance& instance);
// True: a live daemon of `owner` is in the slot now; false: none is and none should be started.
Result<bool> restart_rclone_if_dead(RcloneState& state, const std::string& owner, const SyncCredentials& credentials);
// Sets `exiting`, cancels the scheduler and stops the daemon; returns once it is stopped.
Result<> stop_rclone_for_exit(RcloneState& state);
// The same for the application; nothing to stop without a registered state.
Result<> stop_rclone_for_exit(const framework::AppHandle& app);

} // namespace merivane::rclone
