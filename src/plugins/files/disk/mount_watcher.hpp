#pragma once

#include "platform/messages/watcher_messages.hpp"
#include "support/result.hpp"

namespace merivane::files {

// Starts the detached thread "disk-watcher" that waits on /proc/self/mountinfo (POLLPRI: the
// kernel's mark for a changed mount table) and posts a DeviceChange with DBT_DEVNODES_CHANGED
// to `queue` at each change, until the process ends.
Result<> start_mount_watcher(platform::messages::QueueMessageSource& queue);

} // namespace merivane::files
