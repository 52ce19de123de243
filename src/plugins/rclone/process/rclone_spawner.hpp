#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "support/process.hpp"
#include "support/result.hpp"
#include "support/task_threads.hpp"

namespace merivane::rclone {

// The threads a daemon's life needs: the spawner "rclone-spawner", which forks every daemon (a
// child's parent-death signal fires when the thread that forked it ends, so it must outlive the
// daemons it started), the standard-error drains, each of which ends when its daemon closes the
// pipe, and the requests raced against a deadline or a cancel signal ("rclone-request"), each of
// which ends at its time limit. Made with the process settings; the area's stop slot stops it
// once the daemons are stopped. Thread-safe.
class RcloneLaunchThreads {
public:
    RcloneLaunchThreads() = default;
    ~RcloneLaunchThreads() { stop(); }
    RcloneLaunchThreads(const RcloneLaunchThreads&) = delete;
    RcloneLaunchThreads& operator=(const RcloneLaunchThreads&) = delete;

    // Spawns on the spawner thread (started by the first spawn); fails once stopped.
    Result<pid_t> spawn(const process::Launch& launch);
    // Runs a drain on a thread of its own; false once stopped (the drain is then not run).
    bool run_drain(std::move_only_function<void()> drain);
    // The group that `race_work` runs the area's requests on.
    TaskThreads& requests() { return requests_; }
    // Ends the spawner thread (a daemon still running gets its parent-death signal), then joins
    // the drains, which end with their daemons, and the requests. Idempotent.
    void stop();

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::move_only_function<void()>> tasks_;
    bool stopping_ = false;
    std::jthread spawner_;
    TaskThreads drains_;
    TaskThreads requests_;
};

} // namespace merivane::rclone
