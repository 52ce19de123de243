#pragma once

// Every typed row: each area's rows header lists its own rows; the command table visits the areas
// in this order. The table's order is the program's own (the registry indexes bodies by it); the
// typed-bindings catalogue orders the listed commands by their rows' positions (command_catalogue.cpp).

#include "commands/rows/account_rows.hpp"
#include "commands/rows/browser_rows.hpp"
#include "commands/rows/clipboard_rows.hpp"
#include "commands/rows/db_rows.hpp"
#include "commands/rows/files_rows.hpp"
#include "commands/rows/system_rows.hpp"
#include "commands/rows/window_rows.hpp"

namespace merivane::commands::rows {

template <class F>
constexpr void for_each_row(F&& f) {
    for_each_account_row(f);
    for_each_browser_row(f);
    for_each_clipboard_row(f);
    for_each_db_row(f);
    for_each_files_row(f);
    for_each_system_row(f);
    for_each_window_row(f);
}

} // namespace merivane::commands::rows
