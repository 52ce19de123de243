#pragma once

// The reader of db_execute_mutation's input over the commands' argument source, a reader of every
// mutation alternative: declared here for every test that reads the input, compiled once, in the
// database area's runners that the commands library links (unavailable_runners_db_mutation.cpp).

#include "commands/unavailable_runners_mutation_args.hpp"  // the input's and the mutations' readers
#include "support/json/sorted_tape_source.hpp"
#include "support/json/wire.hpp"
#include "types/args/execute_mutation_input.hpp"
