#pragma once

#include <memory>
#include <mutex>

namespace merivane::rclone {

// The cloud folder sync child process and its client. No child runs until sync is started.
struct RcloneState {
    std::mutex mutex;
    bool child_running = false;
};

inline std::shared_ptr<RcloneState> rclone_state_new() { return std::make_shared<RcloneState>(); }

} // namespace merivane::rclone
