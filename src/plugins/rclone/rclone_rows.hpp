#pragma once

// Typed rows of the commands of cloud folder sync.

#include "commands/rows/docs.hpp"
#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
inline constexpr auto retire_context_file_sync = async_command("retire_context_file_sync", state<rclone::RcloneState>("state"), arg::of<std::string>("contextId")).returns<void>("null", Failure::Text).doc(docs::retire_context_file_sync).at(146);
// clang-format on

} // namespace merivane::commands::rows

namespace merivane::commands::rows {

// Every row above, in the command table's order; all_rows.hpp visits the areas in turn.
template <class F>
constexpr void for_each_rclone_row(F&& f) {
    f(retire_context_file_sync);
}

} // namespace merivane::commands::rows
