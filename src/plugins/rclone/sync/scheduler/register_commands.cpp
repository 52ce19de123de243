#include "plugins/rclone/sync/scheduler/register_commands.hpp"

#include "commands/command_wrapper.hpp"
#include "plugins/rclone/rclone_rows.hpp"
#include "plugins/rclone/rclone_state.hpp"
#include "plugins/rclone/sync/scheduler/sync_scheduler.hpp"

namespace merivane::rclone::sync {

void register_commands(commands::CommandRegistry& registry) {
    registry.add_state<RcloneState>();
    // Asynchronous rows run on the blocking pool: the wait for a running job holds that thread,
    // not an I/O thread.
    registry.add(commands::rows::retire_context_file_sync,
                 [](const commands::CommandContext&, RcloneState& state,
                    std::string context_id) -> commands::CommandResult<void> {
                     auto retired = retire_context_file_sync(*root_job_registry(state), context_id);
                     if (!retired) return std::unexpected(commands::CommandFailure(retired.error().message()));
                     return {};
                 });
}

} // namespace merivane::rclone::sync
