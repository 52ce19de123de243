/*
 * Runs one source's upload pass on a timer and lets each pass decide when the next one comes. A
 * request becomes a timer task, the task hands the pass to the blocking pool, and finish_pass
 * feeds the earliest wanted time back into schedule. The tasks hold a raw pointer to this object,
 * so it must outlive them.
 */
#include "monitoring/dump_upload_schedule.hpp"

#include <exception>

#include "framework/runtime.hpp"
#include "support/log.hpp"

namespace merivane::monitoring {

DumpUploadSchedule::DumpUploadSchedule(Pass pass) : pass_(std::move(pass)) {}

void DumpUploadSchedule::schedule(framework::Runtime& runtime, Clock::duration delay) {
    if (delay < Clock::duration::zero()) delay = Clock::duration::zero();
    auto deadline = Clock::now() + delay;
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        if (running_) {
            if (!pending_ || deadline < *pending_) pending_ = deadline;
            return;
        }
        // With a task due in 61 s, a request for 900 s ends here; in the reverse case the 61 s
        // request goes on to replace the waiting task.
        if (scheduled_ && *scheduled_ <= deadline) return;
        generation = ++generation_;
        scheduled_ = deadline;
    }
    runtime.after(delay, [this, &runtime, deadline, generation] { run_task(runtime, deadline, generation); });
}

void DumpUploadSchedule::run_task(framework::Runtime& runtime, Clock::time_point, std::uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return;
        // Both change under one lock, so a request arriving now is parked in pending_ and cannot
        // start a second pass.
        scheduled_.reset();
        running_ = true;
    }
    runtime.spawn_blocking([this, &runtime] {
        std::optional<Clock::duration> delay;
        try {
            delay = pass_();
        } catch (const std::exception& e) {
            log::warn("[crash_dumps] upload pass failed: {}", e.what());
            delay.reset();
        }
        // Reached after a caught failure too; if running_ stayed true, later requests would only
        // be parked.
        finish_pass(runtime, delay);
    });
}

void DumpUploadSchedule::finish_pass(framework::Runtime& runtime, std::optional<Clock::duration> delay) {
    std::optional<Clock::time_point> pending;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        pending = std::exchange(pending_, std::nullopt);
    }
    auto now = Clock::now();
    std::optional<Clock::time_point> next = pending;
    // The pass's delay counts from its end: if it asks for 900 s and a parked request is due in 61
    // s, the next pass comes in 61 s.
    if (delay && (!next || now + *delay < *next)) next = now + *delay;
    if (!next) return;
    schedule(runtime, *next > now ? *next - now : Clock::duration::zero());
}

std::optional<DumpUploadSchedule::Clock::time_point> DumpUploadSchedule::scheduled() const {
    std::lock_guard lock(mutex_);
    return scheduled_;
}

std::optional<DumpUploadSchedule::Clock::time_point> DumpUploadSchedule::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

std::uint64_t DumpUploadSchedule::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

bool DumpUploadSchedule::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

} // namespace merivane::monitoring
