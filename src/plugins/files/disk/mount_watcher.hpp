#pragma once

#include <memory>
#include <thread>

#include "platform/messages/watcher_messages.hpp"
#include "support/result.hpp"

namespace merivane::files {

// The thread "disk-watcher": waits on /proc/self/mountinfo (POLLPRI: the kernel's mark for a
// changed mount table) and posts a DeviceChange with DBT_DEVNODES_CHANGED to the queue at each
// change, until stopped. The queue outlives the watcher. Stopped by stop() or the destructor,
// which join the thread.
class MountWatcher {
public:
    static Result<std::unique_ptr<MountWatcher>> start(platform::messages::QueueMessageSource& queue);
    ~MountWatcher();
    MountWatcher(const MountWatcher&) = delete;
    MountWatcher& operator=(const MountWatcher&) = delete;

    void stop();

private:
    MountWatcher(int table_fd, int stop_fd) : table_fd_(table_fd), stop_fd_(stop_fd) {}

    int table_fd_;
    int stop_fd_;
    std::jthread thread_;
};

} // namespace merivane::files
