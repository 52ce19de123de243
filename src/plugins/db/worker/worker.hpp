#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "plugins/db/worker/bounded_queue.hpp"
#include "plugins/db/worker/request_kind.hpp"
#include "support/result.hpp"
#include "support/threads/spin_until.hpp"

namespace merivane::db {

class DbWorkerSession;
struct DbWorkerEnvironment;

inline constexpr std::size_t kWorkerQueueCapacity = 128;
// At most this many queued mutations are written in one transaction.
inline constexpr std::size_t kMutationGroupLimit = 32;
// How long the worker waits for the writers of the last group to queue their next writes.
inline constexpr std::chrono::microseconds kMutationGatherWait{2000};
// The worker waits for a group's next writers only while, lately, they came within this: callers
// answered in a loop come back within it, while callers at their own pace do not, and waiting for
// them would only hold the write in hand (and, their writes then queuing behind it, the next).
inline constexpr std::chrono::microseconds kMutationGatherTurnaround{500};
// After a request, how long at most the worker watches for the next before it sleeps: a caller
// answered in a loop queues its next request within this, and the worker takes it without being
// woken. It watches only while recent requests came within it (`AdaptiveSpin`): at a user's pace it
// sleeps at once. The same holds for the wait for a group's next writer.
inline constexpr std::chrono::microseconds kWorkerIdleSpin{100};

// One request of the worker. `run` does the request's work with the open session, or gets the
// open error, and answers the request's own reply channel exactly once, through the session's
// `after_commit`. Dropping a request without running it closes that channel. The shutdown request
// has no `run`. Mutation requests queued together run as a group (DbMutationGroup): their work is
// `db_worker_write_mutation`, and `run` may be called again when the group does not commit, so it
// gives its reply channel away only in the step it hands to `after_commit`.
struct DbWorkerRequest {
    DbWorkerRequestKind kind = DbWorkerRequestKind::shutdown;
    std::move_only_function<void(Result<DbWorkerSession*>)> run;
};

using DbWorkerSender = BoundedQueue<DbWorkerRequest>::Sender;

// How the worker waits for the next writers of a group: for at most `longest`, spinning first as
// `spin` says, and only while `turnaround` says that such writers came soon lately. A writer
// found queued counts as one that came at once.
struct MutationGatherWait {
    std::chrono::steady_clock::duration longest = kMutationGatherWait;
    AdaptiveSpin spin{kWorkerIdleSpin};
    AdaptiveSpin turnaround{kMutationGatherTurnaround};
};

// The mutation `first` and those queued right behind it (group commit), up to
// `kMutationGroupLimit`. When the last group had several writers, their next writes are waited
// for as `wait` says, so that they are written together again rather than one alone and the rest
// after it.
std::vector<DbWorkerRequest> db_worker_gather_mutations(BoundedQueue<DbWorkerRequest>::Receiver& receiver,
                                                        DbWorkerRequest first, std::size_t last_group,
                                                        MutationGatherWait& wait);

struct DbWorkerTimings {
    // When the shutdown watchdog warns that queued work still runs.
    std::chrono::milliseconds shutdown_warning{std::chrono::seconds(120)};
};

// The handle of one running worker thread "merivane-db": the request sender and the thread.
// Releasing it (or `shutdown`) queues the shutdown request behind what is waiting, waits for the
// thread without a time limit and lets a watchdog warn once when that takes too long.
class DbWorkerHandle {
public:
    DbWorkerHandle(DbWorkerHandle&&) noexcept = default;
    DbWorkerHandle& operator=(DbWorkerHandle&&) noexcept = delete;
    ~DbWorkerHandle();

    const DbWorkerSender& sender() const { return sender_; }
    // The shutdown sequence; idempotent, never fails towards the caller.
    void shutdown();
    // True once the worker thread has ended (its queue is closed then).
    bool finished() const { return state_->finished.load(); }

private:
    friend Result<DbWorkerHandle> db_worker_spawn(const std::filesystem::path&, DbWorkerEnvironment, DbWorkerTimings);
    struct ThreadState {
        std::atomic<bool> finished{false};
        std::atomic<bool> panicked{false};
    };
    DbWorkerHandle() = default;

    DbWorkerSender sender_;
    std::unique_ptr<std::thread> thread_;
    std::shared_ptr<ThreadState> state_;
    DbWorkerTimings timings_;
    bool shut_down_ = false;
};

// Creates the queue (room for 128 requests) and starts the worker thread.
Result<DbWorkerHandle> db_worker_spawn(const std::filesystem::path& storage_dir, DbWorkerEnvironment env,
                                       DbWorkerTimings timings = {});

// Sets the calling thread's name (cut to the 15 bytes the system allows).
void set_current_thread_name(const char* name);

} // namespace merivane::db
