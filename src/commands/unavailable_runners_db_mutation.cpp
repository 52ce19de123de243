#include "commands/unavailable_runners.hpp"

#include "commands/command_wrapper.hpp"
#include "commands/unavailable_runners_mutation_args.hpp"
#include "plugins/db/db_rows.hpp"
#include "types/agent/agent_records.hpp"
#include "types/args/command_enums.hpp"
#include "types/args/execute_mutation_input.hpp"
#include "types/args/modifier_key.hpp"
#include "types/args/script_inputs.hpp"
#include "types/browser/browser_events.hpp"
#include "types/browser/browser_records.hpp"
#include "types/db/db_command_records.hpp"
#include "types/system_records.hpp"
#include "types/db/workspace_records.hpp"

// The reader of the write path's input is instantiated here, over the readers of the mutations'
// arguments (unavailable_runners_db_mutation_<n>.cpp).
namespace merivane::commands::detail {

CommandRegistry::Runner unavailable_execute_mutation_runner() { return unavailable_runner(rows::db_execute_mutation); }

} // namespace merivane::commands::detail
