#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "plugins/rclone/cancel_signal.hpp"
#include "plugins/rclone/sync/scheduler/job_waiter.hpp"
#include "support/json/uuid.hpp"
#include "support/result.hpp"

namespace merivane::rclone {

namespace sync {
struct ActiveRootJob {
    std::optional<CancelSender> cancel; // empty once a cancellation was asked for (dropping it cancels)
    std::vector<JobWaiterSender> waiters;
    wire::Uuid context_id;
    bool running = false;
};
} // namespace sync

// The one slot for a running root job in the whole program, and the contexts barred from sync.
// The scheduler registers, starts and releases jobs; retirement cancels and waits. Declared in
// RcloneState's namespace, which holds it. Any thread may call; the lock is held only for the
// length of each call, never across a wait.
struct RootJobRegistry {
public:
    // Puts a not-yet-running job for the context in the slot and gives its cancellation. Nothing
    // when the context is retired or another job holds the slot: the scheduler parks the root.
    std::optional<CancelSlot> register_job(const wire::Uuid& context_id);
    // The job's process was obtained: true, and the job runs, when the slot still holds it and
    // the context was not retired meanwhile.
    bool start_job(const wire::Uuid& context_id);
    // Cancels the context's job when it is in the slot and running (the scheduler stopping).
    void cancel_running(const wire::Uuid& context_id);
    // Empties the slot when it holds the context and answers every waiter with `message`.
    void release_job(const wire::Uuid& context_id, const std::optional<std::string>& message);

    // Bars the context; cancels its running job and gives a receiver that the job's release
    // answers, or removes a job that was not running yet.
    std::optional<sync::JobWaiterReceiver> retire(const wire::Uuid& context_id);

    bool is_retired(const wire::Uuid& context_id) const;
    bool slot_empty() const;
    // Retirement calls waiting on the context's job.
    std::size_t waiter_count(const wire::Uuid& context_id) const;

private:
    mutable std::mutex mutex_;
    std::optional<sync::ActiveRootJob> slot_;
    std::set<wire::Uuid> retired_;
};

namespace sync {

inline constexpr std::string_view kRetirementIdInvalid = "rclone context retirement ID is invalid";
inline constexpr std::string_view kRetirementInterrupted = "rclone context retirement was interrupted";
inline constexpr std::string_view kRetirementUnconfirmed = "rclone root job retirement could not be confirmed";

// The body of the retirement command: parses first (nothing changes for a bad id), bars the
// context and waits, outside the lock, for a running job of it to end. Blocks the calling thread.
Result<void> retire_context_file_sync(RootJobRegistry& registry, std::string_view context_id);

} // namespace sync
} // namespace merivane::rclone
