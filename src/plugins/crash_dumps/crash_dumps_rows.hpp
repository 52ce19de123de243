#pragma once

// Typed rows of the commands of crash dumps.

#include "commands/rows/docs.hpp"
#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
#define MERIVANE_CRASH_DUMPS_ROWS(ROW) \
    ROW(get_crash_dumps_enabled, sync_command("get_crash_dumps_enabled", webview()).returns<bool>("bool").doc(docs::get_crash_dumps_enabled).at(140).on(Thread::Pool)) \
    ROW(set_crash_dumps_enabled, async_command("set_crash_dumps_enabled", webview(), arg::of<bool>("enabled")).returns<bool>("bool", Failure::CrashDumpsError).declares<Outcome<bool, types::CrashDumpsError>>().doc(docs::set_crash_dumps_enabled).at(141))
MERIVANE_ROWS(crash_dumps, MERIVANE_CRASH_DUMPS_ROWS)
// clang-format on

} // namespace merivane::commands::rows
