#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "plugins/files/blocking_spawner.hpp"
#include "plugins/files/copy_job/copy_slots.hpp"
#include "plugins/files/copy_job/worker.hpp"

namespace merivane::files {

inline constexpr std::string_view kShuttingDownMessage = "Application is shutting down";
inline constexpr std::size_t kCopySlots = 10;


// The copy-job registry and queue and the bodies of `start_copy_job`, `cancel_copy_job` and
// `replace_move_path`. Thread-safe; the bodies never block: the engine runs through `spawn`.
// Must outlive the jobs it starts.
class CopyJobService {
public:
    struct Options {
        BlockingSpawner spawn_blocking;
        std::function<bool()> shutting_down = [] { return false; };
        FileOps* ops = nullptr; // the system's operations when null
        std::size_t slots = kCopySlots;
    };
    explicit CopyJobService(Options options);

    // Registers and queues a job; the "queued" update is sent before this returns. Refused with
    // kShuttingDownMessage while the application is shutting down, with nothing sent.
    Result<std::string> start_copy_job(types::args::CopyJobRequest request,
                                                           CopyUpdateSender on_update);
    // True when the job is (now) cancelling; false for an unknown, finished or finalizing job.
    bool cancel_copy_job(const std::string& job_id);
    // Runs a move-replacement on the blocking pool and answers through `reply`, exactly once.
    void replace_move_path(types::args::ReplaceMovePathRequest request,
                           std::move_only_function<void(types::ReplaceMovePathResult)> reply);

    // Copy jobs and move-replacements in progress; the updater installs only at zero.
    std::uint64_t active_operations() const { return active_->load(); }

    // Test-facing.
    std::size_t registered_jobs() const;
    std::size_t queued_jobs() const { return slots_.waiting(); }

private:
    struct Job;
    void finish(const std::string& job_id, const CopyJobControl* control);
    void run_with_slot(const std::shared_ptr<Job>& job);

    Options options_;
    std::unique_ptr<FileOps> own_ops_; // the system's, when the options give none
    FileOps& ops_;
    // Shared with the move tasks, which count themselves out when they end.
    std::shared_ptr<std::atomic<std::uint64_t>> active_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    CopySlots slots_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<CopyJobControl>> jobs_;
};

} // namespace merivane::files
