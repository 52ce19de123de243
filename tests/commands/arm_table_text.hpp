#pragma once

#include <string>

// The asynchronous commands' arms as the pages expect them, one block per row in the table's
// order: the row's name and the form of its body's failure, then its parameters in reading order
// (the source of each, the key a rejection names, a managed state's type). A difference changes
// which parameter a bad call is refused on, or what the page receives. arm_table_print writes it
// into tests/integration/golden/arm_table.txt (scripts/refresh-catalogue).
namespace merivane::commands::testing {

std::string arm_table_text();

} // namespace merivane::commands::testing
