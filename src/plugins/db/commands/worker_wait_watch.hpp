#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "plugins/db/worker/request_kind.hpp"

namespace merivane::db {

// The calls waiting for the worker whose one warning is still due, and one thread
// "db-wait-watch" that wakes only when the earliest of them is due: a call answered in time costs
// a lock at its start and one at its answer, with no timer and no thread woken. The thread sleeps
// without a deadline while no call waits.
class WorkerWaitWatch {
public:
    using Clock = std::chrono::steady_clock;
    // One watched call; copies name the same call.
    struct Ticket {
        Clock::time_point due{};
        std::uint64_t id = 0;
    };

    // The one watch of the process (never destroyed, so that a late answer still finds it).
    static WorkerWaitWatch& process();

    WorkerWaitWatch() = default;
    ~WorkerWaitWatch();
    WorkerWaitWatch(const WorkerWaitWatch&) = delete;
    WorkerWaitWatch& operator=(const WorkerWaitWatch&) = delete;

    // Watches a call of `kind`: unless answered within `after`, the warning of db_worker_call is
    // logged once for it.
    Ticket watch(DbWorkerRequestKind kind, std::chrono::milliseconds after);
    // The call was answered: its warning no longer comes. Idempotent.
    void answered(const Ticket& ticket);
    // Calls still watched (for tests).
    std::size_t watched();

private:
    struct Waiting {
        DbWorkerRequestKind kind;
        std::chrono::milliseconds after;
    };
    void run(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::map<std::pair<Clock::time_point, std::uint64_t>, Waiting> waiting_;
    std::uint64_t next_id_ = 0;
    // When the thread looks at the watched calls next; a call due earlier wakes it.
    Clock::time_point looks_at_ = Clock::time_point::max();
    bool woken_ = false;
    bool start_failed_ = false;
    std::jthread thread_;
};

} // namespace merivane::db
