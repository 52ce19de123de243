#pragma once

// Typed rows of the commands of cloud folder sync.

#include "commands/rows/docs.hpp"
#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
#define MERIVANE_RCLONE_ROWS(ROW) \
    ROW(retire_context_file_sync, async_command("retire_context_file_sync", state<rclone::RcloneState>("state"), arg::of<std::string>("contextId")).returns<void>("null", Failure::Text).doc(docs::retire_context_file_sync).at(146))
MERIVANE_ROWS(rclone, MERIVANE_RCLONE_ROWS)
// clang-format on

} // namespace merivane::commands::rows
