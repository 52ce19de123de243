#pragma once

// Typed rows of the commands of crash dumps.

#include "commands/rows/docs.hpp"
#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
inline constexpr auto get_crash_dumps_enabled = sync_command("get_crash_dumps_enabled", webview()).returns<bool>("bool").doc(docs::get_crash_dumps_enabled).at(140).on(Thread::Pool);
inline constexpr auto set_crash_dumps_enabled = async_command("set_crash_dumps_enabled", webview(), arg::of<bool>("enabled")).returns<bool>("bool", Failure::CrashDumpsError).declares<Outcome<bool, types::CrashDumpsError>>().doc(docs::set_crash_dumps_enabled).at(141);
// clang-format on

} // namespace merivane::commands::rows

namespace merivane::commands::rows {

// Every row above, in the command table's order; all_rows.hpp visits the areas in turn.
template <class F>
constexpr void for_each_crash_dumps_row(F&& f) {
    f(get_crash_dumps_enabled);
    f(set_crash_dumps_enabled);
}

} // namespace merivane::commands::rows
