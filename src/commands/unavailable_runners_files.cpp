#include "commands/unavailable_runners.hpp"

#include "commands/command_wrapper.hpp"
#include "commands/rows/files_rows.hpp"
#include "types/agent_records.hpp"
#include "types/args/command_enums.hpp"
#include "types/args/command_records.hpp"
#include "types/args/execute_mutation_input.hpp"
#include "types/args/input_records.hpp"
#include "types/args/modifier_key.hpp"
#include "types/args/script_inputs.hpp"
#include "types/browser_records.hpp"
#include "types/system_records.hpp"

// The readers of the argument types of this area's rows are instantiated here.
namespace merivane::commands::detail {

void append_unavailable_files_runners(std::vector<CommandRegistry::Runner>& runners) {
    rows::for_each_files_row([&](const auto& row) { runners.push_back(unavailable_runner(row)); });
}

} // namespace merivane::commands::detail
