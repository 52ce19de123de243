#pragma once

// The reader of db_execute_mutation's input over the commands' argument source, a reader of every
// mutation alternative: compiled once, in mutation_input_test.cpp, for every test that reads the
// input.

#include "commands/unavailable_runners_mutation_args.hpp"  // the mutations' readers, instantiated once
#include "support/json/sorted_tape_source.hpp"
#include "support/json/wire.hpp"
#include "types/args/execute_mutation_input.hpp"

namespace merivane::wire {
extern template Result<void> read_into<types::args::ExecuteMutationInput, SortedTapeSource>(
    const SortedTapeSource&, types::args::ExecuteMutationInput&);
} // namespace merivane::wire
