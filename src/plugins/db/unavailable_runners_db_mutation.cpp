#include "commands/unavailable_runners.hpp"

#include "commands/command_wrapper.hpp"
#include "commands/unavailable_runners_mutation_args.hpp"
#include "plugins/db/db_rows.hpp"
#include "types/args/execute_mutation_input.hpp"

// The reader of the write path's input is instantiated here, over the readers of the mutations'
// arguments (unavailable_runners_db_mutation_<n>.cpp).
namespace merivane::wire {
MERIVANE_EXECUTE_MUTATION_INPUT_READER
} // namespace merivane::wire

namespace merivane::commands::detail {

CommandRegistry::Runner unavailable_execute_mutation_runner() { return unavailable_runner(rows::db_execute_mutation); }

} // namespace merivane::commands::detail
