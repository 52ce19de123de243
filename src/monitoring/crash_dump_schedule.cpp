/*
 * Runs at most one upload pass at a time per schedule object, at the earliest deadline asked for.
 * Each accepted request starts a runtime timer carrying a generation number, and when it fires
 * run_if_current calls the pass only if that number is still the newest. Requests made during a
 * pass collect in rerun_ and go back through schedule afterwards. One mutex guards this state but
 * is not held while the pass runs.
 */
#include "monitoring/crash_dump_schedule.hpp"

#include <spdlog/spdlog.h>

#include "framework/app_handle.hpp"
#include "framework/runtime.hpp"

namespace merivane::monitoring {

CrashDumpSchedule::CrashDumpSchedule(Pass pass) : pass_(std::move(pass)) {}

void CrashDumpSchedule::schedule(framework::AppHandle& app, Clock::duration delay) {
    auto deadline = Clock::now() + delay;
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        if (running_) {
            if (!rerun_ || deadline < *rerun_) rerun_ = deadline;
            return;
        }
        // With a run due in 60 s, a request for 90 s is ignored. One for 30 s raises the
        // generation, say from 1 to 2, so the older timer returns without work when it fires.
        if (scheduled_ && deadline >= *scheduled_) return;
        scheduled_ = deadline;
        generation = ++generation_;
    }
    app.runtime().after(delay, [this, app, generation] { run_if_current(app, generation); });
}

void CrashDumpSchedule::run_if_current(framework::AppHandle app, std::uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || running_) return;
        running_ = true;
        // A past deadline left here would make schedule turn down every later request.
        scheduled_.reset();
    }
    if (auto r = pass_(); !r) spdlog::warn("[crash_dumps] upload pass failed: {}", r.error());
    std::optional<Clock::time_point> rerun;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        rerun = std::exchange(rerun_, std::nullopt);
    }
    if (rerun) {
        auto now = Clock::now();
        // The mutex has to be free by now because schedule locks it again. A deadline that passed
        // during the pass becomes a zero delay.
        schedule(app, *rerun > now ? *rerun - now : Clock::duration::zero());
    }
}

std::optional<CrashDumpSchedule::Clock::time_point> CrashDumpSchedule::scheduled() const {
    std::lock_guard lock(mutex_);
    return scheduled_;
}

std::optional<CrashDumpSchedule::Clock::time_point> CrashDumpSchedule::rerun() const {
    std::lock_guard lock(mutex_);
    return rerun_;
}

std::uint64_t CrashDumpSchedule::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

bool CrashDumpSchedule::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

Result<> upload_pending_dumps() { return fail("crash dump upload is not available in this build"); }

CrashDumpSchedule& startup_crash_dump_schedule() {
    static CrashDumpSchedule s(&upload_pending_dumps);
    return s;
}

CrashDumpSchedule& main_crash_dump_schedule() {
    static CrashDumpSchedule s(&upload_pending_dumps);
    return s;
}

void schedule_crash_dump_upload(CrashDumpSchedule& schedule, framework::AppHandle& app,
                                CrashDumpSchedule::Clock::duration delay) {
    schedule.schedule(app, delay);
}

} // namespace merivane::monitoring
