#pragma once

#include <sys/types.h>

#include "support/process.hpp"
#include "support/result.hpp"

namespace merivane::rclone {

// Spawns on the process-wide thread "rclone-spawner", which lives as long as the program: a
// child's parent-death signal fires when the thread that forked it ends, so forking from a task
// thread that ends earlier would kill a daemon that is still wanted.
Result<pid_t> spawn_from_spawner_thread(const process::Launch& launch);

} // namespace merivane::rclone
