#pragma once

#include "commands/command_registry.hpp"

namespace merivane::rclone::sync {

// The state type "RcloneState" and the body of retire_context_file_sync: bars a context from sync and waits for its running job.
void register_commands(commands::CommandRegistry& registry);

} // namespace merivane::rclone::sync
