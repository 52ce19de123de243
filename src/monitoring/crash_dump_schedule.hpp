#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "support/result.hpp"

namespace merivane::framework {
class AppHandle;
}

namespace merivane::monitoring {

// When the next crash-dump upload pass runs. A new deadline replaces a later scheduled one and
// is ignored when it is later; while a pass runs, the earliest requested deadline is kept for a
// rerun. Thread-safe.
class CrashDumpSchedule {
public:
    using Clock = std::chrono::steady_clock;
    using Pass = std::function<Result<>()>;

    explicit CrashDumpSchedule(Pass pass);

    void schedule(framework::AppHandle& app, Clock::duration delay);

    std::optional<Clock::time_point> scheduled() const;
    std::optional<Clock::time_point> rerun() const;
    std::uint64_t generation() const;
    bool running() const;

private:
    void run_if_current(framework::AppHandle app, std::uint64_t generation);

    Pass pass_;
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> scheduled_;
    std::optional<Clock::time_point> rerun_;
    std::uint64_t generation_ = 0;
    bool running_ = false;
};

// The upload pass. No crash collector is configured in this build, so it fails and says so.
Result<> upload_pending_dumps();

// The start-up schedule (setup hook) and the main schedule (renderer terminations, DB worker,
// consent changes).
CrashDumpSchedule& startup_crash_dump_schedule();
CrashDumpSchedule& main_crash_dump_schedule();

void schedule_crash_dump_upload(CrashDumpSchedule& schedule, framework::AppHandle& app,
                                CrashDumpSchedule::Clock::duration delay);

} // namespace merivane::monitoring
