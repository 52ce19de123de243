/*
 * Starts, queues, cancels and counts copy jobs, and runs move-replacements beside them. A copy job
 * is registered by id, waits for a slot, then runs through the blocking spawner; its shared Job
 * object takes it out of the registry once the last callback holding it is gone. A
 * move-replacement uses neither registry nor slots but shares the active count, which is raised
 * before the shutdown check and lowered on refusal or when the work's holder is destroyed.
 */
#include "plugins/files/copy_job/commands.hpp"

#include <exception>

#include <fmt/format.h>

#include "support/random.hpp"

namespace merivane::files {

using types::CopyJobStatus;

// One copy job between its start and its end. The job leaves the registry and the active count
// when the last task holding it is gone, also when the runtime drops a task unrun.
struct CopyJobService::Job {
    CopyJobService* service;
    std::string id;
    types::args::CopyJobRequest request;
    std::shared_ptr<CopyJobControl> control;
    CopyUpdateSender sender;

    void send(CopyJobStatus status, std::optional<std::string> error = std::nullopt) const {
        if (sender) sender(types::CopyJobUpdate{id, status, 0, std::move(error), {}});
    }
    ~Job() { service->finish(id, control.get()); }
};

// Relies on the members' declaration order: options_ is filled first, own_ops_ stays null when the
// caller supplies ops, and ops_ then binds to whichever exists.
CopyJobService::CopyJobService(Options options)
    : options_(std::move(options)),
      own_ops_(options_.ops ? nullptr : make_system_file_ops()),
      ops_(options_.ops ? *options_.ops : *own_ops_),
      slots_(options_.slots) {}

Result<std::string> CopyJobService::start_copy_job(types::args::CopyJobRequest request,
                                                                       CopyUpdateSender on_update) {
    // Counting first means a job that passes the check already shows in active_operations().
    active_->fetch_add(1);
    if (options_.shutting_down()) {
        active_->fetch_sub(1);
        return fail(std::string(kShuttingDownMessage));
    }
    // From here ~Job lowers the count through finish(), so no path below does it by hand.
    auto job = std::make_shared<Job>(this, random::uuid_v4(), std::move(request), std::make_shared<CopyJobControl>(),
                                     std::move(on_update));
    {
        std::lock_guard lock(mutex_);
        jobs_[job->id] = job->control;
    }
    // Sent before acquire, which may call run_with_slot on this thread at once and send Copying.
    job->send(CopyJobStatus::Queued);
    auto id = job->id;
    slots_.acquire(
        job->control, [this, job] { run_with_slot(job); }, [job] { job->send(CopyJobStatus::Cancelled); });
    return id;
}

void CopyJobService::run_with_slot(const std::shared_ptr<Job>& job) {
    // Fails when a cancellation came after the job left the queue but before this swap; no guard
    // exists yet, so the slot goes back by hand.
    if (!job->control->transition(CopyPhase::Queued, CopyPhase::Running)) {
        job->send(CopyJobStatus::Cancelled);
        slots_.release();
        return;
    }
    job->send(CopyJobStatus::Copying);
    // Gives the slot back however the task ends, also when it is dropped unrun.
    struct SlotGuard {
        CopySlots* slots;
        ~SlotGuard() { slots->release(); }
    };
    auto slot = std::make_shared<SlotGuard>(&slots_);
    options_.spawn_blocking([this, job, slot] {
        try {
            copy_job_run(ops_, job->id, job->request, *job->control, job->sender);
        } catch (const std::exception& e) {
            job->send(CopyJobStatus::Failed, fmt::format("copy worker failed: {}", e.what()));
        }
    });
}

void CopyJobService::finish(const std::string& job_id, const CopyJobControl* control) {
    {
        std::lock_guard lock(mutex_);
        // The control is compared as well as the id, so an ending job erases only its own entry.
        if (auto it = jobs_.find(job_id); it != jobs_.end() && it->second.get() == control) jobs_.erase(it);
    }
    active_->fetch_sub(1);
}

bool CopyJobService::cancel_copy_job(const std::string& job_id) {
    std::shared_ptr<CopyJobControl> control;
    {
        std::lock_guard lock(mutex_);
        auto it = jobs_.find(job_id);
        if (it == jobs_.end()) return false;
        control = it->second;
    }
    // Called with mutex_ released: waking a queued job can run its cancel callback and destroy the
    // Job on this thread, and finish() locks mutex_ again.
    return control->request_cancel();
}

void CopyJobService::replace_move_path(types::args::ReplaceMovePathRequest request,
                                       std::move_only_function<void(types::ReplaceMovePathResult)> reply) {
    using types::ReplaceMovePathStatus;
    auto failed = [](std::string message) {
        return types::ReplaceMovePathResult{ReplaceMovePathStatus::Failed, std::move(message), {}, {}};
    };
    active_->fetch_add(1);
    if (options_.shutting_down()) {
        active_->fetch_sub(1);
        reply(failed(std::string(kShuttingDownMessage)));
        return;
    }
    // Answers once, and answers a failure when the task is dropped unrun.
    struct Move {
        std::move_only_function<void(types::ReplaceMovePathResult)> reply;
        std::shared_ptr<std::atomic<std::uint64_t>> active;
        void answer(types::ReplaceMovePathResult result) {
            // Emptying reply first turns a second answer into a no-op, so the destructor can call
            // this unconditionally.
            if (auto r = std::exchange(reply, nullptr)) r(std::move(result));
        }
        ~Move() {
            // Answers before the decrement, so the count still includes this move while the reply
            // runs.
            answer(types::ReplaceMovePathResult{ReplaceMovePathStatus::Failed, "move worker failed: task dropped", {}, {}});
            active->fetch_sub(1);
        }
    };
    auto move = std::make_shared<Move>(std::move(reply), active_);
    options_.spawn_blocking([this, move, request = std::move(request), failed] {
        try {
            move->answer(move_job_run(ops_, random::uuid_v4(), request.source_path.native(),
                                      request.destination_path.native()));
        } catch (const std::exception& e) {
            move->answer(failed(fmt::format("move worker failed: {}", e.what())));
        }
    });
}

std::size_t CopyJobService::registered_jobs() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

} // namespace merivane::files
