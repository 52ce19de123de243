#include "commands/unavailable_runners.hpp"

#include "commands/command_wrapper.hpp"
#include "commands/rows/all_rows.hpp"
#include "types/agent_records.hpp"
#include "types/args/command_enums.hpp"
#include "types/args/command_records.hpp"
#include "types/args/execute_mutation_input.hpp"
#include "types/args/input_records.hpp"
#include "types/args/modifier_key.hpp"
#include "types/args/script_inputs.hpp"
#include "types/browser_records.hpp"
#include "types/system_records.hpp"

// The readers of every argument type in the table are instantiated here, once.
namespace merivane::commands {

std::vector<CommandRegistry::Runner> unavailable_runners() {
    std::vector<CommandRegistry::Runner> runners;
    runners.reserve(command_table().size());
    rows::for_each_row([&](const auto& row) { runners.push_back(detail::unavailable_runner(row)); });
    return runners;
}

} // namespace merivane::commands
