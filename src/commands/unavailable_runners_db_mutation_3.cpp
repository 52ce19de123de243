/*
 * Explicitly instantiates the argument readers that the header declares extern.
 */
#include "commands/unavailable_runners_mutation_args.hpp"

namespace merivane::wire {
MERIVANE_MUTATION_ARGS_PART_3(MERIVANE_MUTATION_ARGS_READER)
} // namespace merivane::wire
