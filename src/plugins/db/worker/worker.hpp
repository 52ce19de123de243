#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "plugins/db/worker/bounded_queue.hpp"
#include "plugins/db/worker/request_kind.hpp"
#include "plugins/db/worker/worker_environment.hpp"
#include "plugins/db/worker/worker_session.hpp"
#include "support/result.hpp"

namespace merivane::db {

inline constexpr std::size_t kWorkerQueueCapacity = 128;

// One request of the worker. `run` does the request's work with the open session, or gets the
// open error, and answers the request's own reply channel exactly once. Dropping a request without
// running it closes that channel. The shutdown request has no `run`.
struct DbWorkerRequest {
    DbWorkerRequestKind kind = DbWorkerRequestKind::shutdown;
    std::move_only_function<void(Result<DbWorkerSession*>)> run;
};

using DbWorkerSender = BoundedQueue<DbWorkerRequest>::Sender;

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
