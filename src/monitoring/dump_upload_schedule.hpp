#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace merivane::framework {
class Runtime;
}

namespace merivane::monitoring {

// When one source's next upload pass runs. Callers ask for a pass after a delay; the earliest
// request wins. A request while a task waits for a later time starts a new task (the old one
// finds the generation changed and ends); a request during a pass is remembered and joined with
// the pass's own follow-up delay. At most one pass runs at a time, on the runtime's blocking
// pool. Thread-safe; the lock is never held across a pass.
class DumpUploadSchedule {
public:
    using Clock = std::chrono::steady_clock;
    using Pass = std::function<std::optional<Clock::duration>()>;

    explicit DumpUploadSchedule(Pass pass);

    // `runtime` must outlive the tasks it runs.
    void schedule(framework::Runtime& runtime, Clock::duration delay);

    // Inspection, for tests and logs.
    std::optional<Clock::time_point> scheduled() const;
    std::optional<Clock::time_point> pending() const;
    std::uint64_t generation() const;
    bool running() const;

private:
    void run_task(framework::Runtime& runtime, Clock::time_point deadline, std::uint64_t generation);
    void finish_pass(framework::Runtime& runtime, std::optional<Clock::duration> delay);

    Pass pass_;
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> scheduled_;
    std::optional<Clock::time_point> pending_;
    std::uint64_t generation_ = 0;
    bool running_ = false;
};

} // namespace merivane::monitoring
