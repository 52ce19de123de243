#include "commands/unavailable_runners.hpp"

#include "commands/command_table.hpp"

namespace merivane::commands {

// In the order of rows::for_each_row (all_rows.hpp), which is the table's.
std::vector<CommandRegistry::Runner> unavailable_runners() {
    std::vector<CommandRegistry::Runner> runners;
    runners.reserve(command_table().size());
    detail::append_unavailable_account_runners(runners);
    detail::append_unavailable_browser_runners(runners);
    detail::append_unavailable_clipboard_runners(runners);
    detail::append_unavailable_db_runners(runners);
    detail::append_unavailable_files_runners(runners);
    detail::append_unavailable_system_runners(runners);
    detail::append_unavailable_window_runners(runners);
    return runners;
}

} // namespace merivane::commands
